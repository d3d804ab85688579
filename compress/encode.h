// Run-length encoding of a HIRES area and the verdict on a screen record,
// quiet: no run state, no messages. The converter's `compress` and the
// other tools' size estimates both come from here.
//
// Encoded stream: a byte equal to dico[k], 1 <= k <= length, means k more
// copies of the last byte written; any other byte is written once. It has
// no end marker of its own: on the Oric the decompressor's first byte,
// dico[0], follows it. Every encoded byte stands for at least one area
// byte, so the stream is never longer than the area.
#pragma once

#include "compress/codes.h"

namespace klimp {

// Room for the longest stream: an area of at most 8001 bytes.
inline constexpr int ENCODED_CAPACITY = 9216;

// How encode_area looks for runs; every way gives the same stream. `best`
// is the widest the processor has (AVX2 is checked for at run time, SSE2
// is part of every x86-64), and with AVX2 it packs where runs are short
// and many; the others are there for tests and benchmarks. `bytes` goes a
// byte at a time; `sse2` and `avx2` find the runs a vector at a time and
// copy the stretches between them; `avx2_packed` codes the runs of up to
// eight bytes a vector at a time and then packs the bytes it keeps.
enum class Scan { best, bytes, sse2, avx2, avx2_packed };

// Whether this build and processor can scan that way.
bool scan_available(Scan scan);

// Encodes the `size` bytes of `area` (at most ENCODED_CAPACITY) into `out`
// (room for `size` bytes, apart from `area`) and returns their number.
// `table.length` must be at least 1 and `scan` available.
int encode_area(const unsigned char *area, int size, const CodeTable &table, unsigned char *out,
                Scan scan = Scan::best);

// Why a screen record is not written compressed.
enum class NotCompressed { no, cut_short, no_room };

// What the converter makes of one screen record.
struct ScreenCode {
  NotCompressed verdict;     // no: it is written compressed
  int area_size;             // bytes from the start address to #BF3F; 0 when not encoded
  int encoded_size;          // n, the encoded bytes
  int record_size;           // n + 68, the size the converter reports
  int start_compressed;      // load and run address, #BF24 - n
  int start_compressed_screen;  // first encoded byte, #BF40 - n
  int end_compressed;        // the record's new end address
};

// Encodes the area of a screen record from `start` (its data block holds
// `block_size` of the `end` - `start` + 1 bytes its header announces) into
// `out` (ENCODED_CAPACITY bytes) with `table`, and judges it: a block cut
// short is never compressed (its missing bytes would be made up), and a
// screen is compressed only when n + 68 is below the area size.
ScreenCode encode_screen(const unsigned char *block, int block_size, int start, int end, const CodeTable &table,
                         unsigned char *out);

// Both steps for a whole record, as the converter takes them: the code
// table of the data block, then the encoding and the verdict.
ScreenCode code_screen(const unsigned char *block, int block_size, int start, int end, unsigned char *out);

}  // namespace klimp
