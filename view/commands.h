// klimp-view's three commands over files already opened: each prints its
// lines on standard output and returns the exit status (view/exit_status.h).
// The code of the compressed screens runs within `budget`, which the
// command spends (view/screen.h); a fresh CycleBudget for each file.
#pragma once

#include <string>

#include "view/screen.h"
#include "view/tapfile.h"

namespace view {

// One line per record; a compressed screen's line says what it saves and
// how many cycles it takes, or why it cannot be rebuilt.
int list(TapReader &file, CycleBudget &budget);

// Every screen as DIR/NN-NAME.png, each written as soon as it is rebuilt;
// DIR is made before the first one. Drawn at the Oric's pixel shape
// (hires::at_pixel_shape), or one pixel per Oric pixel with `square_pixels`.
int png(const std::string &dir, TapReader &file, CycleBudget &budget, bool square_pixels);

// Every screen of `converted` (its compressed screens rebuilt) paired with
// its original (view/pairing.h) and compared; with `all` a missing
// original screen fails the check too. `budget` is the converted file's.
int check(TapReader &original, TapReader &converted, bool all, CycleBudget &budget);

}  // namespace view
