// Writing RGB pictures as PNG files (libpng).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace image {

// Writes `rgb` (width * height * 3 bytes, row by row) to `path`. Returns
// an empty text when written, else why not; a file left half-written is
// removed.
std::string write_png(const std::string &path, int width, int height, const std::vector<std::uint8_t> &rgb);

}  // namespace image
