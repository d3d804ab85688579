// Reading PNG and JPEG pictures (libpng, libjpeg-turbo). Every error of
// either library is caught by its error handler and comes back as a text:
// nothing a file holds can crash the program or stop it.
//
// Pictures stream: the rows go to a RowSink one at a time, so that a large
// picture never has to be held whole (an interlaced PNG and a progressive
// JPEG are the exceptions: their libraries need the whole picture), and a
// JPEG may be decoded scaled down by libjpeg itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "picture/raster.h"

namespace image {

// Pictures above this many pixels are refused before any pixel memory is
// taken.
inline constexpr long long MAX_PIXELS = 100'000'000;

// Nor may a side be longer than this: the resampling's tables take some
// bytes per pixel of each side.
inline constexpr long long MAX_SIDE = 1'000'000;

// What libjpeg may allocate for one picture. A progressive JPEG keeps all
// of its coefficients, two bytes a sample, whatever the scale: this is
// enough for one of MAX_PIXELS in three full-size components, so that
// every accepted photograph converts; only a damaged or four-component
// file can ask for more, and is refused.
inline constexpr long JPEG_MAX_MEMORY = 640L * 1024 * 1024;

// Where the rows of a picture go. Its functions must not throw; they
// answer false (with a reason in why()) to stop the decoding.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // The stored picture's size and EXIF orientation (see picture::Raster),
  // before any row. Returns the divisor (1, 2, 4 or 8) by which the rows
  // may come smaller in each direction; only a JPEG takes it up.
  virtual int reduction(int width, int height, int orientation) = 0;
  // The size the rows come at: the picture's, or that divided (rounded
  // up) by the reduction taken up.
  virtual bool begin(int width, int height) = 0;
  // The next row, top first: width * 4 bytes of 8-bit sRGB codes with
  // alpha (not premultiplied).
  virtual bool row(const std::uint8_t *rgba) = 0;
  virtual std::string why() const = 0;
};

// Decodes the PNG or JPEG file `in` (read from its start; it must be
// seekable) into `sink`: 8-bit sRGB codes with alpha (JPEG: alpha 255;
// grey, palette and 16-bit PNGs are expanded or scaled to that; a PNG's
// gAMA is honoured), and for a JPEG the orientation of its EXIF block.
// Returns an empty text when every row went to the sink, else the reason
// in a few words (no file name, no full stop; the sink's own when it
// stopped). Damaged data is an error, whichever library notices it,
// libpng's benign errors and a palette index beyond the palette among it;
// libpng's warnings about ancillary chunks are not. Not enough memory is
// an error too ("not enough memory ..."), never an exception.
std::string decode(std::FILE *in, RowSink &sink, long long max_pixels = MAX_PIXELS);

// decode() into a whole picture, at its full size. Returns the reason when
// it fails, and then `out` is left empty.
std::string decode(std::FILE *in, picture::Raster &out, long long max_pixels = MAX_PIXELS);

// Either decode() on the file at `path`; the reason also covers files that
// cannot be opened or read.
std::string read_file(const std::string &path, RowSink &sink, long long max_pixels = MAX_PIXELS);
std::string read_file(const std::string &path, picture::Raster &out, long long max_pixels = MAX_PIXELS);

}  // namespace image
