// A screen as the Oric holds it once a record has loaded: a plain screen
// is its data block, a compressed one is rebuilt by running its own 6502
// code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "view/tapfile.h"

namespace view {

// No compressed screen the converter writes comes near this: rebuilding a
// whole screen of literals takes well under half a million cycles.
inline constexpr unsigned long long MAX_CYCLES = 5000000;

struct Screen {
  std::vector<std::uint8_t> memory;  // #0000-#FFFF
  int first = -1;          // first address the record fills: its start, or the lowest one its code wrote
  int last = -1;           // last address the record fills (text lines included)
  bool text_lines = false; // the record reaches into #BF68-#BFDF
  unsigned long long cycles = 0;  // of the run, for a compressed screen
  std::string error;       // why it could not be rebuilt; empty when built
};

// For a record of kind hires_screen or compressed_screen. `s` is
// overwritten (its memory is reused, so that one screen at a time costs
// one allocation in all).
void build_screen(const Record &r, Screen &s);

}  // namespace view
