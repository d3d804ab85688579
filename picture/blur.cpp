#include "picture/blur.h"

#include <cmath>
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
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const int at = across ? x : y;
      Rgb s;
      for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
        const int j = at + d;
        if (j < 0 || j >= length) continue;
        const float k = w[static_cast<size_t>(at) * (2 * BLUR_RADIUS + 1) + static_cast<size_t>(d + BLUR_RADIUS)];
        const Rgb &p = across ? in.at(j, y) : in.at(x, j);
        s.r += k * p.r;
        s.g += k * p.g;
        s.b += k * p.b;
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
