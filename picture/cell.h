// One cell of a HIRES line as the search sees it: six pixels in the colours
// of the line's state (ink and paper) at that cell.
#pragma once

#include <cstdint>

#include "hires/render.h"

namespace picture {

inline constexpr int CELL = 6;     // pixels a byte shows
inline constexpr int STATES = 64;  // a line's colours at a cell boundary: ink * 8 + paper
inline constexpr int START_STATE = 7 * 8 + 0;

// What byte `b` shows after a cell boundary in `state` (0-63): the colour
// numbers of its six pixels into `colours`, leftmost first; returns the
// state after it. Drawn by the renderer's own rule (hires::cell_colours).
constexpr int apply_byte(std::uint8_t b, int state, std::uint8_t *colours) {
  hires::LineColours line{state >> 3, state & 7};
  hires::cell_colours(line, b, b & 0x3F, colours);
  return line.ink * 8 + line.paper;
}

}  // namespace picture
