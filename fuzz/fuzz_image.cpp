// Fuzz target of the picture reading: any bytes, as a file klimp-pic is
// given. Decoding must end in a picture or a reason, never in a crash, a
// hang or a leak; a picture that decodes is also placed and resampled, as
// a whole and the way klimp-pic does it (row by row as it is decoded, a
// large JPEG scaled by libjpeg), for its orientation and size.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image/decode.h"
#include "image/exif.h"
#include "image/fitted.h"
#include "picture/fit.h"

// Pictures of a few megapixels at most: larger ones only take time.
constexpr long long FUZZ_MAX_PIXELS = 4'000'000;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The EXIF parser on its own, on whatever bytes come.
  const int orientation = image::exif_orientation(data, size);
  if (orientation < 1 || orientation > 8) __builtin_trap();
  if (size == 0) return 0;
  std::FILE *f = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
  if (f == nullptr) return 0;
  picture::Raster raster;
  const std::string why = image::decode(f, raster, FUZZ_MAX_PIXELS);
  std::fclose(f);
  if (!why.empty()) {
    if (raster.width != 0 || !raster.rgba.empty()) __builtin_trap();
    return 0;
  }
  if (raster.width < 1 || raster.height < 1 ||
      raster.rgba.size() != static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.height) * 4)
    __builtin_trap();
  for (picture::Shape shape : {picture::Shape::fit, picture::Shape::fill}) {
    const picture::Placement where = picture::place(picture::turned_width(raster), picture::turned_height(raster), shape);
    picture::resample(raster, where);
    // What decodes whole decodes straight onto the screen too.
    std::FILE *again = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
    if (again == nullptr) continue;
    image::Fitted fitted;
    const std::string also = image::decode_fitted(again, shape, fitted, FUZZ_MAX_PIXELS);
    std::fclose(again);
    if (!also.empty() || fitted.target.width != picture::SCREEN_WIDTH) __builtin_trap();
  }
  return 0;
}
