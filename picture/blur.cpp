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

// One axis of the blur: along x when `across`, else along y.
static void blur_axis(const Image &in, Image &out, bool across) {
  const int length = across ? in.width : in.height;
  std::vector<float> w(static_cast<size_t>(length) * (2 * BLUR_RADIUS + 1));
  for (int x = 0; x < length; ++x)
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d)
      w[static_cast<size_t>(x) * (2 * BLUR_RADIUS + 1) + static_cast<size_t>(d + BLUR_RADIUS)] =
          blur_weight(x, x + d, length);
  // Neighbouring taps lie `step` pixels apart. Only the first and last
  // BLUR_RADIUS positions of the axis have taps outside it: the middle ones
  // add all seven without a test, in the same order.
  const std::ptrdiff_t step = across ? 1 : in.width;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const int at = across ? x : y;
      const float *k = &w[static_cast<size_t>(at) * (2 * BLUR_RADIUS + 1)];
      const Rgb *centre = &in.at(x, y);
      Rgb s;
      auto add = [&](int d) {
        const Rgb &p = centre[d * step];
        const float kd = k[d + BLUR_RADIUS];
        s.r += kd * p.r;
        s.g += kd * p.g;
        s.b += kd * p.b;
      };
      if (at >= BLUR_RADIUS && at < length - BLUR_RADIUS) {
        for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) add(d);
      } else {
        for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d)
          if (at + d >= 0 && at + d < length) add(d);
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
