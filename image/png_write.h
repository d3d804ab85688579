// Writing RGB pictures as PNG files (libpng): the one PNG writer of the
// project's tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace image {

// Writes `rgb` (width * height * 3 bytes, row by row, top first) as a PNG
// to `out`, which stays open and is the caller's to close (and to remove
// on failure: guard::write_file does both safely). Returns an empty text when every byte went to the stream
// (a close can still fail), else why not.
std::string write_png(std::FILE *out, int width, int height, std::span<const std::uint8_t> rgb);

}  // namespace image
