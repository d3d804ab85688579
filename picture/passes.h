// The passes of the search over the whole screen: the first one down the
// screen, the improving ones that choose every line again against its
// neighbours, and what they share (a line shown, the model fitted anew).
#pragma once

#include <cstdint>
#include <vector>

#include "picture/state.h"

namespace picture::detail {

// Pixels first to last of a line; empty when last < first.
struct Span {
  int first = WIDTH, last = -1;
};

// Shows `bytes` (CELLS of them) on line y: the screen, its colours, the
// blurred error and the model's slope where it reaches (those pixels are
// marked for refit). st.difference is left as it was (exact_refresh).
// Returns the pixels of the line from the first to the last whose colour
// changed (empty when none did).
Span apply_line(SearchState &st, int y, const std::uint8_t *bytes);

// Fits the model to the screen as it stands: each pixel's weights become the
// local form at the colour it shows, scaled so that the model gives its
// real CIEDE2000 difference, squared. Alone, the model is a bowl centred
// on the target; with `real_slope` its slope at the colour shown becomes
// the real slope of that square. In dark colours, where lightness changes
// fastest with light, the real difference is far from a bowl and its slope
// points elsewhere.
void refit(SearchState &st, bool real_slope);

// Whether refit(st, real_slope) fits every pixel anew; else it fits only
// the pixels whose st.refitted is false (their error moved since the last
// fit of the same kind), and the others keep their model as it is.
bool refits_all(const SearchState &st, bool real_slope);

// The first pass: each line chosen in turn down the screen, with the error
// of the lines above carried into it and the lines below taken as perfect.
void first_pass(SearchState &st);

// Starts from `screen` (PICTURE_BYTES bytes) instead of a first pass.
void start_from(SearchState &st, const std::vector<std::uint8_t> &screen);

// The improving passes of st.settings, up and down the screen in turn, each
// after the model is fitted anew; a pass that changes nothing ends them.
void improve(SearchState &st);

}  // namespace picture::detail
