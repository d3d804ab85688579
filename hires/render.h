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

// `memory` is the whole 64K; the 200 HIRES lines from #A000, and below
// them the three text lines from #BF68 (in the 6x8 font of hires/font.h)
// when `text_lines` is set.
Picture render(const std::vector<std::uint8_t> &memory, bool text_lines);

// The 200 HIRES lines alone, from the PICTURE_BYTES (8000) bytes of a
// screen as they lie from #A000: what render() draws of them.
Picture render_screen(const std::uint8_t *screen);

// The colour numbers (0-7) of the 240 pixels of one HIRES line of 40
// bytes, as render draws them.
void line_colours(const std::uint8_t *line, std::uint8_t *colours);

}  // namespace hires
