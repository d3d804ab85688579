// What the Oric's video shows for a HIRES screen, as RGB pixels and PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace view {

inline constexpr int PICTURE_WIDTH = 240;
inline constexpr int HIRES_LINES = 200;
inline constexpr int TEXT_LINES_HEIGHT = 3 * 8;

struct Picture {
  int width = PICTURE_WIDTH;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3, row by row
};

// `memory` is the whole 64K; the 200 HIRES lines from #A000, and below
// them the three text lines from #BF68 when `text_lines` is set.
Picture render(const std::vector<std::uint8_t> &memory, bool text_lines);

// Empty text when written, else why not.
std::string write_png(const std::string &path, const Picture &picture);

}  // namespace view
