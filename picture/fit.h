// Making any picture 240 x 200 for the Oric: turning it as its EXIF
// orientation says, placing it by one of three shapes, resampling it in
// linear light, alpha composited over black.
#pragma once

#include "hires/render.h"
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

// `raster` turned, placed by `where` (from place() on its turned size) and
// resampled to SCREEN_WIDTH x SCREEN_HEIGHT in linear light: an area
// average where it shrinks, a smooth cubic (Mitchell-Netravali, clamped to
// 0-1) where it grows, along each axis on its own. Alpha is composited
// over black; the screen outside the placement is black.
Image resample(const Raster &raster, const Placement &where);

}  // namespace picture
