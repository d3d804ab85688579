// The baselines of tools/pic-bench.sh: two simple mono conversions that any
// converter should beat, measured with the same figure and sizes as
// klimp-pic: pic_baselines IMAGE...
//
// Each picture is fitted as klimp-pic fits it by default, then
// - "fs": Floyd-Steinberg error diffusion of the luminance (Rec. 709 weights)
//   in linear light, white where it reaches one half, left to right;
// - "threshold": white where the sRGB-encoded luminance is one half or more.
// Prints one line per picture: its file, then for each the quality figure
// and the size klimp gives the screen.
#include <cstdio>
#include <string>
#include <vector>

#include "image/decode.h"
#include "picture/budget.h"
#include "picture/colour.h"
#include "picture/fit.h"
#include "picture/quality.h"

namespace {

std::vector<std::uint8_t> mono(const picture::Image &t, bool diffuse) {
  const int w = picture::SCREEN_WIDTH, h = picture::SCREEN_HEIGHT;
  std::vector<float> y(static_cast<size_t>(w * h));
  for (size_t i = 0; i < y.size(); ++i) {
    const picture::Rgb &p = t.pixels[i];
    y[i] = 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b;
  }
  std::vector<std::uint8_t> screen(static_cast<size_t>(w * h / 6), 0x40);
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) {
      const float v = y[static_cast<size_t>(row * w + x)];
      bool white;
      if (diffuse) {
        white = v >= 0.5f;
        const float e = v - (white ? 1.0f : 0.0f);
        auto spread = [&](int dx, int dy, float part) {
          const int xx = x + dx, yy = row + dy;
          if (xx >= 0 && xx < w && yy < h) y[static_cast<size_t>(yy * w + xx)] += e * part;
        };
        spread(1, 0, 7 / 16.0f);
        spread(-1, 1, 3 / 16.0f);
        spread(0, 1, 5 / 16.0f);
        spread(1, 1, 1 / 16.0f);
      } else {
        white = picture::linear_to_srgb(v) >= 0.5;
      }
      if (white) screen[static_cast<size_t>(row * 40 + x / 6)] |= static_cast<std::uint8_t>(0x20 >> (x % 6));
    }
  return screen;
}

}  // namespace

int main(int argc, char **argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    picture::Raster r;
    const std::string why = image::read_file(argv[i], r);
    if (!why.empty()) {
      std::printf("%s: %s\n", argv[i], why.c_str());
      status = 1;
      continue;
    }
    const picture::Image t =
        picture::resample(r, picture::place(picture::turned_width(r), picture::turned_height(r), picture::Shape::fit));
    std::printf("%s", argv[i]);
    for (bool diffuse : {true, false}) {
      const std::vector<std::uint8_t> s = mono(t, diffuse);
      std::printf(" %s %.2f %d", diffuse ? "fs" : "threshold", picture::quality(t, picture::screen_image(s.data())),
                  picture::klimp_size(s).bytes);
    }
    std::printf("\n");
  }
  return status;
}
