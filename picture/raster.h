// A picture as a file gives it: 8-bit sRGB codes with alpha, and the way
// it is to be turned for display.
#pragma once

#include <cstdint>
#include <vector>

namespace picture {

struct Raster {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, row by row, alpha not premultiplied
  // EXIF orientation, 1-8: 1 as stored, 2 mirrored, 3 turned 180 degrees,
  // 4 mirrored upside down, 5 mirrored along the main diagonal, 6 to be
  // turned 90 degrees clockwise, 7 mirrored along the other diagonal, 8 to
  // be turned 90 degrees anticlockwise.
  int orientation = 1;
};

}  // namespace picture
