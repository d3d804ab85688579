#include "hires/render.h"

#include <cstddef>

#include "hires/font.h"
#include "hires/layout.h"

namespace hires {

namespace {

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
      const std::uint8_t b = memory[static_cast<std::size_t>(TEXT_FIRST + (y / 8) * BYTES_PER_LINE + col)];
      draw_cell(line, b, glyph(b)[y % 8], out);
    }
  }
  return p;
}

void line_colours(const std::uint8_t *line, std::uint8_t *colours) {
  LineColours state;
  for (int col = 0; col < BYTES_PER_LINE; ++col) cell_colours(state, line[col], line[col] & 0x3F, colours + 6 * col);
}

}  // namespace hires
