// Pictures in linear light, the working form of the conversion.
#pragma once

#include <cassert>
#include <cstddef>
#include <vector>

#include "picture/colour.h"

namespace picture {

// The Oric's HIRES picture: 240 x 200 pixels.
inline constexpr int SCREEN_WIDTH = 240;
inline constexpr int SCREEN_HEIGHT = 200;

// Linear RGB pixels, row by row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;

  Image() = default;
  Image(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {}
  Rgb &at(int x, int y) {
    assert(x >= 0 && x < width && y >= 0 && y < height);
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
  const Rgb &at(int x, int y) const {
    assert(x >= 0 && x < width && y >= 0 && y < height);
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};

}  // namespace picture
