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
// on failure). Returns an empty text when every byte went to the stream
// (a close can still fail), else why not.
std::string write_png(std::FILE *out, int width, int height, std::span<const std::uint8_t> rgb);

// The same into a new file at `path`. Returns an empty text when written,
// else why not; a file left half-written is removed.
std::string write_png(const std::string &path, int width, int height, std::span<const std::uint8_t> rgb);

}  // namespace image
