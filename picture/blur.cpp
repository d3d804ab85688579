#include "picture/blur.h"

#include <cmath>
#include <cstdlib>

namespace picture {

namespace {

struct Taps {
  float g[BLUR_RADIUS + 1];  // exp(-d^2 / 2) for d = 0..3
  Taps() {
    for (int d = 0; d <= BLUR_RADIUS; ++d) g[d] = static_cast<float>(std::exp(-0.5 * d * d));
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

Image blur(const Image &in) {
  Image across(in.width, in.height), out(in.width, in.height);
  // Weights per output position of each axis, computed once.
  auto weights = [](int length) {
    std::vector<float> w(static_cast<size_t>(length) * (2 * BLUR_RADIUS + 1));
    for (int x = 0; x < length; ++x)
      for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d)
        w[static_cast<size_t>(x) * (2 * BLUR_RADIUS + 1) + static_cast<size_t>(d + BLUR_RADIUS)] =
            blur_weight(x, x + d, length);
    return w;
  };
  const std::vector<float> wx = weights(in.width), wy = weights(in.height);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      Rgb s;
      for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
        const int j = x + d;
        if (j < 0 || j >= in.width) continue;
        const float w = wx[static_cast<size_t>(x) * (2 * BLUR_RADIUS + 1) + static_cast<size_t>(d + BLUR_RADIUS)];
        const Rgb &p = in.at(j, y);
        s.r += w * p.r;
        s.g += w * p.g;
        s.b += w * p.b;
      }
      across.at(x, y) = s;
    }
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      Rgb s;
      for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
        const int j = y + d;
        if (j < 0 || j >= in.height) continue;
        const float w = wy[static_cast<size_t>(y) * (2 * BLUR_RADIUS + 1) + static_cast<size_t>(d + BLUR_RADIUS)];
        const Rgb &p = across.at(x, j);
        s.r += w * p.r;
        s.g += w * p.g;
        s.b += w * p.b;
      }
      out.at(x, y) = s;
    }
  return out;
}

}  // namespace picture
