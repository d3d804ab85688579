// Making any picture 240 x 200 for the Oric: turning it as its EXIF
// orientation says, placing it by one of three shapes, resampling it in
// linear light, alpha composited over black.
#pragma once

#include "hires/render.h"
#include <cstdint>
#include <vector>

#include "picture/image.h"
#include "picture/raster.h"

namespace picture {

// The Oric's pixel shape, which the fitting keeps.
inline constexpr double PIXEL_ASPECT = hires::PIXEL_ASPECT;

enum class Shape {
  fit,      // the whole picture, as large as it goes, the rest black
  fill,     // the screen full, the picture's excess cut off equally on both sides
  stretch,  // the whole picture onto the whole screen, whatever its shape
};

// Where a picture goes: the rectangle of the screen it covers (integer
// pixels) and the part of the turned picture shown there (in its pixels,
// fractional).
struct Placement {
  int x = 0, y = 0, width = SCREEN_WIDTH, height = SCREEN_HEIGHT;
  double from_x = 0, from_y = 0, from_width = 0, from_height = 0;
};

// The placement of a picture `width` x `height` (as displayed, square
// pixels) on the screen. fit and fill keep its proportions on a 4:3
// television; a picture shown at least one pixel tall and wide.
Placement place(int width, int height, Shape shape);

// The turned picture's size: `raster`'s, with width and height swapped
// for the orientations 5 to 8.
int turned_width(const Raster &raster);
int turned_height(const Raster &raster);

// The largest divisor (1, 2, 4 or 8) by which a picture of `width` x
// `height` stored pixels (turned by `orientation`), placed by `where`, may
// be made smaller in each direction before it is resampled, with the part
// shown still at least as many pixels as it covers on the screen: the
// picture is then at least twice the screen for 2, and the last step is
// an area average all the same.
int reduction(int width, int height, int orientation, const Placement &where);

// Resampling as the rows of a picture come, top first, in stored
// orientation: each row is averaged along itself and added into the
// output rows it reaches, so that only one row of the picture is held.
// The result is exactly resample()'s for the same pixels.
class Resampler {
 public:
  // A picture of `width` x `height` stored pixels, turned by
  // `orientation`, placed by `where` (from place() on its turned size),
  // whose rows come `rows_width` x `rows_height`: its own size, or smaller
  // (a JPEG decoded scaled), the window scaled to match. Takes about 16
  // bytes per pixel of the rows' width and 20 per row, beside the screen.
  // Throws std::bad_alloc when there is not enough memory.
  Resampler(int width, int height, int orientation, const Placement &where, int rows_width, int rows_height);
  // The next row: rows_width * 4 bytes of sRGB codes with alpha. Throws
  // std::bad_alloc, or does nothing once every row has come.
  void row(const std::uint8_t *rgba);
  // The screen, once every row has come: as resample() describes it.
  Image finish() const;

 private:
  struct Tap {
    int index;
    float weight;
  };
  int orientation_, nx_, ny_;
  Placement where_;
  int next_ = 0, row_first_ = 0, row_last_ = -1;
  // Per output column: its input pixels and weights.
  std::vector<std::vector<Tap>> across_;
  // Per input row from row_first_: the output rows it goes into and its
  // weights there, down_[down_at_[y - row_first_]] on; flat, as a tall
  // picture has many rows.
  std::vector<Tap> down_;
  std::vector<int> down_at_;
  std::vector<Rgb> averaged_;
  Image grid_;  // nx_ x ny_, the sums so far
};

// `raster` turned, placed by `where` (from place() on its turned size) and
// resampled to SCREEN_WIDTH x SCREEN_HEIGHT in linear light: an area
// average where it shrinks, a smooth cubic (Mitchell-Netravali, clamped to
// 0-1) where it grows, along each axis on its own. Alpha is composited
// over black; the screen outside the placement is black.
Image resample(const Raster &raster, const Placement &where);

}  // namespace picture
