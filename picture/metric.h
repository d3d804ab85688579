// The search's model of the figure near one colour: the local form of
// CIEDE2000 (a quadratic form in linear-RGB steps) and a table of it over
// the colour cube, with the small linear algebra the model is written in.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/colour.h"

namespace picture::detail {

// --- Small linear algebra ------------------------------------------------------

// A symmetric 3 x 3 matrix.
struct Sym {
  float xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
};

inline Rgb operator+(const Rgb &a, const Rgb &b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb operator-(const Rgb &a, const Rgb &b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
inline Rgb operator*(float s, const Rgb &a) { return {s * a.r, s * a.g, s * a.b}; }
inline Rgb &operator+=(Rgb &a, const Rgb &b) { return a = a + b; }
inline float dot(const Rgb &a, const Rgb &b) { return a.r * b.r + a.g * b.g + a.b * b.b; }
inline Rgb operator*(const Sym &m, const Rgb &v) {
  return {m.xx * v.r + m.xy * v.g + m.xz * v.b, m.xy * v.r + m.yy * v.g + m.yz * v.b,
          m.xz * v.r + m.yz * v.g + m.zz * v.b};
}
inline Sym &operator+=(Sym &a, const Sym &b) {
  a.xx += b.xx, a.xy += b.xy, a.xz += b.xz, a.yy += b.yy, a.yz += b.yz, a.zz += b.zz;
  return a;
}
inline Sym operator*(float s, const Sym &m) { return {s * m.xx, s * m.xy, s * m.xz, s * m.yy, s * m.yz, s * m.zz}; }

// --- The local form of CIEDE2000 ---------------------------------------------------

// W such that d' W d is close to CIEDE2000(c, c + d)^2 for linear-RGB steps
// d from c: the local form, scaled to agree on average with the real
// differences of steps a quarter of the way to each of the eight colours
// (the blurred errors of a dithered screen are that large, and CIEDE2000
// grows more slowly than its local form).
Sym local_metric(double r, double g, double b);

// local_metric on a grid over sRGB-encoded values (even steps in lightness
// rather than in light: the form changes fastest in the dark), trilinear
// in between. Each node is worked out when first needed (a picture reaches
// from a twentieth to half of them, each some thirty CIEDE2000
// differences), so a table is one search's own.
class MetricTable {
 public:
  MetricTable() : node_(static_cast<size_t>(N * N * N)), made_(static_cast<size_t>(N * N * N), 0) {
    for (int i = 0; i < ENCODE_STEPS; ++i)
      encode_[static_cast<size_t>(i)] = static_cast<float>(linear_to_srgb(i / double(ENCODE_STEPS - 1)) * (N - 1));
  }

  // The local form at `c`, interpolated; `c` is clamped to the cube.
  Sym at(const Rgb &c) {
    const float g[3] = {grid(c.r), grid(c.g), grid(c.b)};
    int i[3];
    float f[3];
    for (int a = 0; a < 3; ++a) {
      i[a] = std::min(static_cast<int>(g[a]), N - 2);
      f[a] = g[a] - static_cast<float>(i[a]);
    }
    // The corners are made first, so that the sum below runs in registers
    // rather than through memory that making a node could have changed.
    const Sym *corners[8];
    for (int corner = 0; corner < 8; ++corner)
      corners[corner] = &node(i[0] + (corner & 1), i[1] + ((corner >> 1) & 1), i[2] + ((corner >> 2) & 1));
    Sym s;
    for (int corner = 0; corner < 8; ++corner) {
      float w = 1;
      for (int a = 0; a < 3; ++a) w *= (corner >> a) & 1 ? f[a] : 1 - f[a];
      s += w * *corners[corner];
    }
    return s;
  }

 private:
  static constexpr int N = 13;
  static constexpr int ENCODE_STEPS = 4096;
  static size_t index(int i, int j, int k) { return static_cast<size_t>((i * N + j) * N + k); }
  const Sym &node(int i, int j, int k) {
    const size_t n = index(i, j, k);
    if (!made_[n]) {
      node_[n] = local_metric(srgb_to_linear(i / double(N - 1)), srgb_to_linear(j / double(N - 1)),
                              srgb_to_linear(k / double(N - 1)));
      made_[n] = 1;
    }
    return node_[n];
  }
  float grid(float v) const {
    const float t = std::clamp(v, 0.0f, 1.0f) * (ENCODE_STEPS - 1);
    const int i = std::min(static_cast<int>(t), ENCODE_STEPS - 2);
    const float lo = encode_[static_cast<size_t>(i)], hi = encode_[static_cast<size_t>(i) + 1];
    return lo + (t - static_cast<float>(i)) * (hi - lo);
  }
  std::vector<Sym> node_;
  std::vector<std::uint8_t> made_;  // bytes, not bits: tested for each corner of every lookup
  std::array<float, ENCODE_STEPS> encode_{};
};

}  // namespace picture::detail
