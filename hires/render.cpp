/*
 * Paints Oric screen bytes as RGB rows, cell by cell. Both render functions draw the picture area
 * through draw_lines, and render() can add the text lines beneath with the same draw_cell. Ink and
 * paper travel along a line in a LineColours that attributes change, so its cells must be drawn
 * from left to right. at_pixel_shape works only on a finished picture.
 */
#include "hires/render.h"

#include <algorithm>
#include <cstddef>

#include "hires/font.h"
#include "hires/layout.h"

namespace hires {

namespace {

// Writes 18 bytes at `out`, six pixels of three; the callers step `out` by the same 18.
void draw_cell(LineColours &line, std::uint8_t b, int pixels, std::uint8_t *out) {
  std::uint8_t colours[6];
  cell_colours(line, b, pixels, colours);
  for (int k = 0; k < 6; ++k)
    for (int c = 0; c < 3; ++c) *out++ = PALETTE[colours[k]][c];
}

// The HIRES lines of `screen` (from #A000) into the first 200 rows of `p`.
void draw_lines(const std::uint8_t *screen, Picture &p) {
  const std::size_t row_size = static_cast<std::size_t>(p.width * 3);
  for (int y = 0; y < HIRES_LINES; ++y) {
    // A new state for each line: an attribute on one line must not colour the next.
    LineColours line;
    std::uint8_t *out = &p.rgb[static_cast<std::size_t>(y) * row_size];
    for (int col = 0; col < BYTES_PER_LINE; ++col, out += 18) {
      const std::uint8_t b = screen[y * BYTES_PER_LINE + col];
      draw_cell(line, b, b & 0x3F, out);
    }
  }
}

}  // namespace

Picture render_screen(const std::uint8_t *screen) {
  Picture p;
  p.height = HIRES_LINES;
  p.rgb.assign(static_cast<std::size_t>(p.width * p.height * 3), 0);
  draw_lines(screen, p);
  return p;
}

Picture render(const std::vector<std::uint8_t> &memory, bool text_lines) {
  Picture p;
  p.height = HIRES_LINES + (text_lines ? TEXT_LINES_HEIGHT : 0);
  p.rgb.assign(static_cast<std::size_t>(p.width * p.height * 3), 0);
  const std::size_t row_size = static_cast<std::size_t>(p.width * 3);
  draw_lines(&memory[PICTURE_FIRST], p);
  if (!text_lines) return p;
  for (int y = 0; y < TEXT_LINES_HEIGHT; ++y) {
    LineColours line;
    std::uint8_t *out = &p.rgb[static_cast<std::size_t>(HIRES_LINES + y) * row_size];
    for (int col = 0; col < BYTES_PER_LINE; ++col, out += 18) {
      // Eight pixel rows share one row of 40 codes: y = 13 reads the codes from #BF90 on (text row
      // 1) and row 5 of each glyph.
      const std::uint8_t b = memory[static_cast<std::size_t>(TEXT_FIRST + (y / 8) * BYTES_PER_LINE + col)];
      draw_cell(line, b, glyph(b)[y % 8], out);
    }
  }
  return p;
}

// `colours` must have room for 240 numbers, six for each byte.
void line_colours(const std::uint8_t *line, std::uint8_t *colours) {
  LineColours state;
  for (int col = 0; col < BYTES_PER_LINE; ++col) cell_colours(state, line[col], line[col] & 0x3F, colours + 6 * col);
}

// Column x of the shaped picture shows column x * 9 / 30 of the square one.
Picture at_pixel_shape(const Picture &square) {
  constexpr int out_per_in = SHAPED_LINE_REPEAT * PIXEL_SHAPE_WIDTH, in_per_out = PIXEL_SHAPE_HEIGHT;
  static_assert(PICTURE_WIDTH * out_per_in % in_per_out == 0, "a line takes a whole number of pixels");
  Picture shaped;
  shaped.width = square.width * out_per_in / in_per_out;
  shaped.height = square.height * SHAPED_LINE_REPEAT;
  shaped.rgb.resize(static_cast<std::size_t>(shaped.width) * static_cast<std::size_t>(shaped.height) * 3);
  std::vector<int> from(static_cast<std::size_t>(shaped.width));
  // Rounding down, x = 0 to 3 take column 0, 4 to 6 column 1, 7 to 9 column 2, and 10 starts again
  // with column 3.
  for (int x = 0; x < shaped.width; ++x) from[static_cast<std::size_t>(x)] = x * in_per_out / out_per_in;
  std::uint8_t *out = shaped.rgb.data();
  for (int y = 0; y < square.height; ++y) {
    const std::uint8_t *line = square.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(square.width) * 3;
    std::uint8_t *first = out;
    for (int x = 0; x < shaped.width; ++x, out += 3) {
      const std::uint8_t *p = line + from[static_cast<std::size_t>(x)] * 3;
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
    }
    const std::size_t row = static_cast<std::size_t>(shaped.width) * 3;
    // `out` already stands one row below `first` here, so two copies complete the three lines.
    for (int k = 1; k < SHAPED_LINE_REPEAT; ++k, out += row) std::copy(first, first + row, out);
  }
  return shaped;
}

}  // namespace hires
