// What the Oric's video shows for a HIRES screen, as RGB pixels: the one
// renderer of the project.
//
// Each of the 200 lines starts with ink 7 (white) on paper 0 (black). A
// byte with bits 5 and 6 clear is a serial attribute: 0-7 set the ink,
// 16-23 the paper, and the cell shows six pixels of paper. Any other byte
// shows its six low bits (bit 5 leftmost) in ink over paper. Bit 7 inverts
// the cell's colours (colour number XOR 7).
#pragma once

#include <cstdint>
#include <vector>

namespace hires {

inline constexpr int PICTURE_WIDTH = 240;
inline constexpr int HIRES_LINES = 200;
inline constexpr int TEXT_LINES_HEIGHT = 3 * 8;

// The Oric's pixel shape: on a 4:3 television the 240 x 200 screen shows
// pixels 10/9 as wide as tall (4/3 * 200/240).
inline constexpr int PIXEL_SHAPE_WIDTH = 10, PIXEL_SHAPE_HEIGHT = 9;
inline constexpr double PIXEL_ASPECT = static_cast<double>(PIXEL_SHAPE_WIDTH) / PIXEL_SHAPE_HEIGHT;

// Black, red, green, yellow, blue, magenta, cyan, white.
inline constexpr std::uint8_t PALETTE[8][3] = {
    {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

struct Picture {
  int width = PICTURE_WIDTH;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3, row by row
};

// 1 when `b` is a serial attribute.
constexpr bool is_attribute(std::uint8_t b) { return (b & 0x60) == 0; }

// The colours of a line at some point of it: what each line starts with.
struct LineColours {
  int ink = 7;
  int paper = 0;
};

// The colour numbers (0-7) of the six pixels of one cell showing byte `b`,
// with `pixels` (bit 5 leftmost) as its pixels, after `line`; updates `line`
// by the attribute `b` may be. `pixels` is b & 0x3F on the HIRES lines, a
// row of the font on the text lines. The render rule's one home: render()
// and the picture search both draw cells through it.
constexpr void cell_colours(LineColours &line, std::uint8_t b, int pixels, std::uint8_t *colours) {
  if (is_attribute(b)) {
    const int v = b & 0x1F;
    if (v < 8) line.ink = v;
    else if (v >= 16 && v < 24) line.paper = v - 16;
    pixels = 0;
  }
  const int invert = (b & 0x80) ? 7 : 0;
  for (int k = 0; k < 6; ++k)
    colours[k] = static_cast<std::uint8_t>(((pixels & (0x20 >> k)) ? line.ink : line.paper) ^ invert);
}

// `memory` is the whole 64K; the 200 HIRES lines from #A000, and below
// them the three text lines from #BF68 (in the 6x8 font of hires/font.h)
// when `text_lines` is set.
Picture render(const std::vector<std::uint8_t> &memory, bool text_lines);

// The 200 HIRES lines alone, from the PICTURE_BYTES (8000) bytes of a
// screen as they lie from #A000: what render() draws of them.
Picture render_screen(const std::uint8_t *screen);

// A picture of square pixels (one per Oric pixel) drawn at the Oric's
// pixel shape, so that round things look round as on a television: every
// line three times, every column 10/3 times (in turn 4, 3 and 3 pixels
// wide, so that each three columns take exactly ten), with no colour but
// the picture's own. 240 x 200 becomes 800 x 600 (4:3), 240 x 224 with the
// text lines 800 x 672.
inline constexpr int SHAPED_LINE_REPEAT = 3;
Picture at_pixel_shape(const Picture &square);

// The colour numbers (0-7) of the 240 pixels of one HIRES line of 40
// bytes, as render draws them.
void line_colours(const std::uint8_t *line, std::uint8_t *colours);

}  // namespace hires
