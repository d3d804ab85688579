#include "picture/blur.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "picture/maths.h"

namespace picture {

namespace {

struct Taps {
  float g[BLUR_RADIUS + 1];  // exp(-d^2 / 2) for d = 0..3
  Taps() {
    for (int d = 0; d <= BLUR_RADIUS; ++d) g[d] = static_cast<float>(maths::exp(-0.5 * d * d));
  }
};

const Taps &taps() {
  static const Taps t;
  return t;
}

float sum_inside(int x, int length) {
  float z = 0;
  for (int j = x - BLUR_RADIUS; j <= x + BLUR_RADIUS; ++j)
    if (j >= 0 && j < length) z += taps().g[std::abs(x - j)];
  return z;
}

}  // namespace

float blur_weight(int x, int j, int length) {
  const int d = std::abs(x - j);
  if (d > BLUR_RADIUS || x < 0 || j < 0 || x >= length || j >= length) return 0.0f;
  return taps().g[d] / sum_inside(x, length);
}

// One axis of the blur: along x when `across`, else along y; `out` comes
// zeroed, the size of `in`.
static void blur_axis(const Image &in, Image &out, bool across) {
  const int length = across ? in.width : in.height;
  std::vector<float> w(static_cast<size_t>(length) * (2 * BLUR_RADIUS + 1));
  for (int x = 0; x < length; ++x)
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d)
      w[static_cast<size_t>(x) * (2 * BLUR_RADIUS + 1) + static_cast<size_t>(d + BLUR_RADIUS)] =
          blur_weight(x, x + d, length);
  if (!across) {
    // Down the picture all pixels of a row take the same weights: a row at
    // a time, tap by tap, so that the pixels go side by side in lanes; each
    // pixel's sum is the same as below, in the same order.
    const size_t width = static_cast<size_t>(in.width);
    for (int y = 0; y < in.height; ++y) {
      const float *k = &w[static_cast<size_t>(y) * (2 * BLUR_RADIUS + 1)];
      Rgb *o = out.pixels.data() + static_cast<size_t>(y) * width;
      for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
        if (y + d < 0 || y + d >= length) continue;
        const float kd = k[d + BLUR_RADIUS];
        const Rgb *p = in.pixels.data() + static_cast<size_t>(y + d) * width;
        for (size_t x = 0; x < width; ++x) {
          o[x].r += kd * p[x].r;
          o[x].g += kd * p[x].g;
          o[x].b += kd * p[x].b;
        }
      }
    }
    return;
  }
  // Along a row only the first and last BLUR_RADIUS pixels have taps
  // outside it: the middle ones add all seven without a test, in the same
  // order.
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const float *k = &w[static_cast<size_t>(x) * (2 * BLUR_RADIUS + 1)];
      const Rgb *centre = &in.at(x, y);
      Rgb s;
      auto add = [&](int d) {
        const Rgb &p = centre[d];
        const float kd = k[d + BLUR_RADIUS];
        s.r += kd * p.r;
        s.g += kd * p.g;
        s.b += kd * p.b;
      };
      if (x >= BLUR_RADIUS && x < length - BLUR_RADIUS) {
        for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) add(d);
      } else {
        for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d)
          if (x + d >= 0 && x + d < length) add(d);
      }
      out.at(x, y) = s;
    }
}

Image blur(const Image &in) {
  Image across(in.width, in.height), out(in.width, in.height);
  blur_axis(in, across, true);
  blur_axis(across, out, false);
  return out;
}

}  // namespace picture
