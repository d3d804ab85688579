// Screens that klimp compresses to a given size at most: the size comes
// from the converter's own encoder (klimp::code_screen), never from an
// estimate.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/image.h"
#include "picture/search.h"

namespace picture {

// What klimp makes of a plain screen record #A000-#BF3F holding `screen`
// (PICTURE_BYTES bytes): compressed, `bytes` is the size it prints in
// "compressed from 8000 bytes to N"; not compressed, the 8000 bytes of the
// plain record.
struct KlimpSize {
  bool compressed = false;
  int bytes = 0;
};
KlimpSize klimp_size(const std::vector<std::uint8_t> &screen);

struct Budgeted {
  std::vector<std::uint8_t> screen;
  KlimpSize size;
  bool fits = false;  // size.bytes <= the budget
};

// The screen for `target` with the least error (by the quality figure)
// among those the search finds that klimp makes `max_bytes` or smaller: the
// search's rate is raised until its screens fit, found with quick searches
// and then searched in full from there. A screen of one byte all over is
// the smallest there is: below its size (about 150 bytes) `fits` is false
// and `screen` is that screen; from its size up something always fits.
Budgeted convert_within(const Image &target, const Settings &settings, int max_bytes);

}  // namespace picture
