// A picture file read straight onto the screen: placed by its size and
// orientation, decoded (scaled by libjpeg where it is at least twice what
// it covers on the screen) and resampled row by row as it is decoded, so
// that no full-size copy of it is ever held.
#pragma once

#include <cstdio>
#include <string>

#include "image/decode.h"
#include "picture/fit.h"

namespace image {

struct Fitted {
  picture::Image target;          // SCREEN_WIDTH x SCREEN_HEIGHT, linear light
  picture::Raster stored;         // the picture's stored size and orientation (no pixels)
  picture::Placement where;       // from picture::place() on its turned size
  int divisor = 1;                // what the rows were divided by while decoded (1: full size)
};

// Decodes `in` as decode() does and fits it by `shape`. Returns an empty
// text, or the reason as decode() gives it (not enough memory included),
// and then `out` is left as it was made.
std::string decode_fitted(std::FILE *in, picture::Shape shape, Fitted &out, long long max_pixels = MAX_PIXELS);

// decode_fitted() on the file at `path`.
std::string read_fitted(const std::string &path, picture::Shape shape, Fitted &out, long long max_pixels = MAX_PIXELS);

}  // namespace image
