// Code table selection, quiet: no run state, no messages.
//
// The code bytes of one picture are byte values the record never uses,
// taken as one run that the decompressor can turn into an index with a
// single addition (normal order v, v+1, ...) or a shift and an addition
// (+128 order v, v+128, v+1, v+129, ...). The forbidden values (24-31,
// 152-159) never become codes.
#pragma once

namespace klimp {

// The chosen run of codes. `dico`[0] is the end marker (the decompressor's
// first byte), `dico`[k] for 1 <= k <= `length` means k more copies of the
// byte last written; the rest is 0.
struct CodeTable {
  int dico[256];
  int length;       // one less than the number of codes: 0 means no repeat code
  int start_value;  // dico[0]
  int start_pos;    // position of dico[0] in the chosen order
  int plus128;      // 1 when the run comes from the +128 order
};

// How mark_present goes over the bytes; every way gives the same table.
// `best` is the widest the processor has (AVX-512 with VBMI2 is checked
// for at run time); `words` marks every byte, eight from each 64-bit word;
// `avx512` marks only the bytes that differ from the one before them. The
// others are there for tests and benchmarks.
enum class Presence { best, words, avx512 };

// Whether this build and processor can mark that way.
bool presence_available(Presence way);

// Which values the `count` bytes of `block` hold: `present`[v] becomes 1
// when v occurs, else 0. Reads no byte outside the block. `way` must be
// available.
void mark_present(const unsigned char *block, int count, unsigned char present[256], Presence way = Presence::best);

// Chooses the table for a block whose values are `present` (as
// mark_present leaves it), by the rules of choose_code_table.
void choose_from_present(const unsigned char present[256], CodeTable &table);

// Chooses the table from the `count` bytes of `block` (every byte counts,
// the text lines too): the longest run of free values, the first found
// among equals, the normal order before the +128 order, a +128 run only
// from an even position. Cannot fail; a block that uses every usable value
// gets `length` 0, and is read only as far as it takes to find them all.
// `way` as for mark_present.
void choose_code_table(const unsigned char *block, int count, CodeTable &table, Presence way = Presence::best);

}  // namespace klimp
