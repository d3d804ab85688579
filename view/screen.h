// A screen as the Oric holds it once a record has loaded: a plain screen
// is its data block, a compressed one is rebuilt by running its own 6502
// code, within a bound per record and a budget per file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "view/tapfile.h"

namespace view {

// The most cycles a well-formed compressed record needs, from the
// decompressor (loader/routines.h) as the 6502 times it. A well-formed
// record rebuilds an area of at most 8001 bytes (#9FFF-#BF3F) from a
// stream of n encoded bytes, n + 68 below the area (else the converter
// keeps the screen plain): n <= 7932. From #BF47 back to #BF47:
//   literal (one byte):  LDA (a,X) 6, ASL/CLC 2, ADC 2, BEQ 2, CMP 2, BCC 2,
//                        LDA (a,X) 6, INC 5, BNE 3, STA (a+2,X) 6, DEY 2,
//                        BNE 2, INY 2, BPL 3, INC 5, BNE 3        = 53 = 34 + 19
//   code (k bytes):      LDA 6, ASL/CLC 2, ADC 2, BEQ 2, CMP 2, BCC 3, TAY 2,
//                        LDA (a+2,X) 6, BCC 3, then k times INC 5, BNE 3,
//                        STA 6, DEY 2, BNE 3 (2 the last time), INY 2, BPL 3,
//                        INC 5, BNE 3                              = 40 + 19k
// So every byte written costs 19, every literal 34 more and every code 40
// more: at most 19 * 8001 + 40 * 7932 for the whole stream, whatever its
// mix. On top: the start routine (33), the end marker (LDA 6, ASL/CLC 2,
// ADC 2, BEQ 3, RTS 6 = 19), and 4 more each time a pointer's low byte
// wraps (BNE falls through into INC of the high byte): at most 33 times
// for each of the two pointers over 8001 bytes. All branches stay in page
// #BF, so none costs a page crossing.
inline constexpr unsigned long long WRITTEN_BYTE_CYCLES = 19;
inline constexpr unsigned long long CODE_EXTRA_CYCLES = 40;  // more than a literal's 34
inline constexpr unsigned long long MAX_AREA = 8001;
inline constexpr unsigned long long MAX_STREAM = MAX_AREA - 69;
inline constexpr unsigned long long WORST_CASE_CYCLES = 33 + WRITTEN_BYTE_CYCLES * MAX_AREA +
                                                        CODE_EXTRA_CYCLES * MAX_STREAM + 19 + 2 * 33 * 4;
// A run is stopped just above it: no well-formed record comes near, one
// that runs on (a loop, a broken table) stops here. The converter's own
// streams never hold a one-byte code (two equal bytes are two literals),
// so its worst record is lower still, about 422000.
inline constexpr unsigned long long MAX_CYCLES = 470000;
static_assert(MAX_CYCLES > WORST_CASE_CYCLES && MAX_CYCLES < WORST_CASE_CYCLES + WORST_CASE_CYCLES / 100);

// The whole file gets MAX_CYCLES plus this many for every tape byte of its
// records read so far, so that no input takes more than a few seconds a
// megabyte. A well-formed record needs at most about 1280 cycles a tape
// byte: the most cycles for the fewest bytes is a blank area of 8001 bytes,
// 43 encoded bytes (runs of at most 191 copies) and an empty name: some
// 154000 cycles for 121 tape bytes.
inline constexpr unsigned long long FILE_CYCLES_PER_BYTE = 1536;

// What the records of one file may still spend on running their code.
class CycleBudget {
 public:
  // A record of `tape_bytes` bytes was read.
  void earn(long long tape_bytes) { earned_ += FILE_CYCLES_PER_BYTE * static_cast<unsigned long long>(tape_bytes); }
  // The cycles the next run may take: MAX_CYCLES, or less when the file's
  // budget is nearly spent.
  unsigned long long allowance() const {
    const unsigned long long left = earned_ > spent_ ? earned_ - spent_ : 0;
    return left < MAX_CYCLES ? left : MAX_CYCLES;
  }
  // A run took `cycles`.
  void spend(unsigned long long cycles) {
    spent_ += cycles;
    if (cycles > longest_) longest_ = cycles;
  }
  unsigned long long spent() const { return spent_; }
  unsigned long long earned() const { return earned_; }
  unsigned long long longest_run() const { return longest_; }

 private:
  unsigned long long earned_ = MAX_CYCLES;
  unsigned long long spent_ = 0;
  unsigned long long longest_ = 0;
};

struct Screen {
  std::vector<std::uint8_t> memory;  // #0000-#FFFF
  int first = -1;          // first address the record fills: its start, or the lowest one its code wrote
  int last = -1;           // last address the record fills (text lines included)
  bool text_lines = false; // the record reaches into #BF68-#BFDF
  unsigned long long cycles = 0;  // of the run, for a compressed screen
  std::string error;       // why it could not be rebuilt; empty when built
};

// For a record of kind hires_screen or compressed_screen. A compressed
// one runs for at most budget.allowance() cycles, which it spends. `s` is
// overwritten (its memory is reused, so that one screen at a time costs
// one allocation in all).
void build_screen(const Record &r, CycleBudget &budget, Screen &s);

}  // namespace view
