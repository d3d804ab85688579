// Reading PNG and JPEG pictures (libpng, libjpeg-turbo). Every error of
// either library is caught by its error handler and comes back as a text:
// nothing a file holds can crash the program or stop it.
#pragma once

#include <cstdio>
#include <string>

#include "picture/raster.h"

namespace image {

// Pictures above this many pixels are refused before any pixel memory is
// taken.
inline constexpr long long MAX_PIXELS = 100'000'000;

// Decodes the PNG or JPEG file `in` (read from its start; it must be
// seekable) into `out`: 8-bit sRGB codes with alpha (JPEG: alpha 255;
// grey, palette and 16-bit PNGs are expanded or scaled to that; a PNG's
// gAMA is honoured), and for a JPEG the orientation of its EXIF block.
// Returns an empty text on success, else the reason in a few words (no
// file name, no full stop), and then `out` is left empty. Damaged data is
// an error, whichever library notices it, libpng's benign errors among
// it; libpng's warnings about ancillary chunks are not.
std::string decode(std::FILE *in, picture::Raster &out, long long max_pixels = MAX_PIXELS);

// decode() on the file at `path`; the reason also covers files that
// cannot be opened or read.
std::string read_file(const std::string &path, picture::Raster &out, long long max_pixels = MAX_PIXELS);

}  // namespace image
