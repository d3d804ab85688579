#include "picture/colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

#include "picture/maths.h"
#include "picture/maths_series.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KLIMP_HAVE_AVX2_LANES 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace picture {

namespace {

constexpr double DELTA = 6.0 / 29.0;

// The sRGB primaries with the D65 white (IEC 61966-2-1).
constexpr double M[3][3] = {
    {0.4124564, 0.3575761, 0.1804375},
    {0.2126729, 0.7151522, 0.0721750},
    {0.0193339, 0.1191920, 0.9503041},
};
// The white is what the matrix makes of (1, 1, 1), so white is exactly
// L 100, a 0, b 0.
constexpr double WHITE_X = M[0][0] + M[0][1] + M[0][2];
constexpr double WHITE_Y = M[1][0] + M[1][1] + M[1][2];
constexpr double WHITE_Z = M[2][0] + M[2][1] + M[2][2];
constexpr double WHITE[3] = {WHITE_X, WHITE_Y, WHITE_Z};

// v^7 by multiplications: the figure computes tens of thousands of these.
double pow7(double v) {
  const double v2 = v * v, v3 = v2 * v;
  return v3 * v3 * v;
}

// X, Y and Z of linear sRGB, each divided by the white's.
void relative_xyz(double r, double g, double b, double *t) {
  t[0] = (M[0][0] * r + M[0][1] * g + M[0][2] * b) / WHITE_X;
  t[1] = (M[1][0] * r + M[1][1] * g + M[1][2] * b) / WHITE_Y;
  t[2] = (M[2][0] * r + M[2][1] * g + M[2][2] * b) / WHITE_Z;
}

// CIELAB from the relative X, Y, Z and their cube roots (worked out for
// all three, side by side, whichever are used).
Lab lab_of_roots(const double *t, const double *root) {
  double f[3];
  for (int i = 0; i < 3; ++i) f[i] = t[i] > DELTA * DELTA * DELTA ? root[i] : t[i] / (3 * DELTA * DELTA) + 4.0 / 29.0;
  return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }
double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

const std::array<float, 256> &linear_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<float>(srgb_to_linear(i / 255.0));
    t[0] = 0.0f;
    t[255] = 1.0f;
    return t;
  }();
  return table;
}

}  // namespace

double srgb_to_linear(double v) {
  if (v <= 0.04045) return v / 12.92;
  return maths::pow((v + 0.055) / 1.055, 2.4);
}

double linear_to_srgb(double v) {
  if (v <= 0.0031308) return v * 12.92;
  return 1.055 * maths::pow(v, 1.0 / 2.4) - 0.055;
}

float linear_of_code(std::uint8_t code) { return linear_table()[code]; }

const std::array<float, 256> &linear_codes() { return linear_table(); }

std::uint8_t code_of_linear(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(linear_to_srgb(v) * 255.0));
}

Lab lab_of_linear(double r, double g, double b) {
  std::array<double, 3> t;
  relative_xyz(r, g, b, t.data());
  const std::array<double, 3> root = maths::cbrt3(t);
  return lab_of_roots(t.data(), root.data());
}

void labs_of_linear(const Rgb *colours, Lab *out, std::size_t n) {
  // Four colours' twelve cube roots side by side.
  constexpr std::size_t CHUNK = 4;
  for (std::size_t at = 0; at < n; at += CHUNK) {
    const std::size_t count = std::min(CHUNK, n - at);
    double t[3 * CHUNK], root[3 * CHUNK];
    for (std::size_t i = 0; i < count; ++i) relative_xyz(colours[at + i].r, colours[at + i].g, colours[at + i].b, t + 3 * i);
    maths::cbrt_each(t, root, 3 * count);
    for (std::size_t i = 0; i < count; ++i) out[at + i] = lab_of_roots(t + 3 * i, root + 3 * i);
  }
}

double ciede2000(const Lab &x, const Lab &y) {
  const double pow25_7 = 6103515625.0;  // 25^7
  const double c1 = std::sqrt(x.a * x.a + x.b * x.b), c2 = std::sqrt(y.a * y.a + y.b * y.b);
  const double c_mean = (c1 + c2) / 2;
  const double c_mean7 = pow7(c_mean);
  const double g = 0.5 * (1 - std::sqrt(c_mean7 / (c_mean7 + pow25_7)));
  const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
  const double cp1 = std::sqrt(a1 * a1 + x.b * x.b), cp2 = std::sqrt(a2 * a2 + y.b * y.b);
  auto hue = [](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    double h = degrees(maths::atan2(b, a));
    return h < 0 ? h + 360 : h;
  };
  const double h1 = hue(x.b, a1), h2 = hue(y.b, a2);

  const double dl = y.L - x.L;
  const double dc = cp2 - cp1;
  double dh = 0;
  if (cp1 * cp2 != 0) {
    dh = h2 - h1;
    if (dh > 180) dh -= 360;
    else if (dh < -180) dh += 360;
  }
  const double dhh = 2 * std::sqrt(cp1 * cp2) * maths::sin(radians(dh / 2));

  const double l_mean = (x.L + y.L) / 2;
  const double cp_mean = (cp1 + cp2) / 2;
  double h_mean = h1 + h2;
  if (cp1 * cp2 != 0) {
    if (std::fabs(h1 - h2) <= 180) h_mean = (h1 + h2) / 2;
    else if (h1 + h2 < 360) h_mean = (h1 + h2 + 360) / 2;
    else h_mean = (h1 + h2 - 360) / 2;
  }
  // The four cosines of T from one cosine and sine by the multiple-angle
  // identities: the same terms at a quarter of the cost.
  const double k = maths::cos(radians(h_mean)), s = maths::sin(radians(h_mean));
  const double k2 = 2 * k * k - 1, t2 = 2 * s * k;
  const double k3 = k * (4 * k * k - 3), t3 = s * (3 - 4 * s * s);
  const double k4 = 2 * k2 * k2 - 1, t4 = 2 * t2 * k2;
  const double cos30 = 0.86602540378443865, sin30 = 0.5;
  const double cos6 = 0.99452189536827329, sin6 = 0.10452846326765347;
  const double cos63 = 0.45399049973954675, sin63 = 0.89100652418836786;
  const double t = 1 - 0.17 * (k * cos30 + s * sin30) + 0.24 * k2 + 0.32 * (k3 * cos6 - t3 * sin6) -
                   0.20 * (k4 * cos63 + t4 * sin63);
  const double d_theta = 30 * maths::exp(-((h_mean - 275) / 25) * ((h_mean - 275) / 25));
  const double cp_mean7 = pow7(cp_mean);
  const double rc = 2 * std::sqrt(cp_mean7 / (cp_mean7 + pow25_7));
  const double l50 = (l_mean - 50) * (l_mean - 50);
  const double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50);
  const double sc = 1 + 0.045 * cp_mean;
  const double sh = 1 + 0.015 * cp_mean * t;
  const double rt = -maths::sin(radians(2 * d_theta)) * rc;
  const double tl = dl / sl, tc = dc / sc, th = dhh / sh;
  return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

// ---- single precision, four or eight candidates side by side ----

namespace {

// Floats in vector registers (a GCC and Clang vector type): SSE on x86-64,
// split by the compiler elsewhere; AVX2 for eight where the processor has
// it. Comparisons give lane masks (-1 or 0), and "mask ? x : y" picks lane
// by lane without a branch.
namespace four {
typedef float V __attribute__((vector_size(16)));
typedef std::int32_t I __attribute__((vector_size(16)));
typedef std::uint32_t U __attribute__((vector_size(16)));
#define LANES_TARGET
V sqrtv(V v) {
#if defined(__SSE2__)
  return _mm_sqrt_ps(v);
#else
  return V{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}
#include "picture/colour_lanes.inc"
#undef LANES_TARGET
}  // namespace four

#if defined(KLIMP_HAVE_AVX2_LANES)
namespace eight {
typedef float V __attribute__((vector_size(32)));
typedef std::int32_t I __attribute__((vector_size(32)));
typedef std::uint32_t U __attribute__((vector_size(32)));
// AVX2 without FMA: the same roundings as the four lanes.
#define LANES_TARGET_AVX2 __attribute__((target("avx2")))
#define LANES_TARGET LANES_TARGET_AVX2
LANES_TARGET V sqrtv(V v) { return _mm256_sqrt_ps(v); }
#include "picture/colour_lanes.inc"
#undef LANES_TARGET
}  // namespace eight
#endif

#if defined(KLIMP_HAVE_AVX2_LANES)
// Sixteen lanes in AVX-512F (no fused multiply-add here either: the build
// turns contraction off): on processors that make each step as two of
// eight, one set of eight runs while the other waits on its long chain of
// dependent steps (square roots and divisions most of all).
#define LANES_TARGET_AVX512 __attribute__((target("avx512f")))
namespace sixteen {
typedef float V __attribute__((vector_size(64)));
typedef std::int32_t I __attribute__((vector_size(64)));
typedef std::uint32_t U __attribute__((vector_size(64)));
#define LANES_TARGET LANES_TARGET_AVX512
// (With GCC, _mm512_sqrt_ps by its builtin: the header's own form passes an
// undefined vector that GCC 12 warns about. Clang has no such builtin, and
// its header's form draws no warning.)
#if defined(__clang__)
LANES_TARGET V sqrtv(V v) { return _mm512_sqrt_ps(v); }
#else
LANES_TARGET V sqrtv(V v) { return __builtin_ia32_sqrtps512_mask(v, v, static_cast<__mmask16>(0xFFFF), _MM_FROUND_CUR_DIRECTION); }
#endif
#include "picture/colour_lanes.inc"
#undef LANES_TARGET

// Sixteen pairs, target k with candidate k.
LANES_TARGET_AVX512 std::array<float, 16> pairs(const PreparedLab *const *t, const Rgb *c) {
  V L, a, b, chroma, r, g, bl;
  for (int k = 0; k < 16; ++k) {
    L[k] = t[k]->L, a[k] = t[k]->a, b[k] = t[k]->b, chroma[k] = t[k]->chroma;
    r[k] = c[k].r, g[k] = c[k].g, bl[k] = c[k].b;
  }
  const V d = ciede2000_lanes(L, a, b, chroma, r, g, bl);
  std::array<float, 16> out;
  for (int k = 0; k < 16; ++k) out[static_cast<size_t>(k)] = d[k];
  return out;
}
}  // namespace sixteen

namespace eight {
// Eight pairs, target k with candidate k.
LANES_TARGET_AVX2 std::array<float, 8> pairs(const PreparedLab *const *t, const Rgb *c) {
  const V d = ciede2000_lanes(V{t[0]->L, t[1]->L, t[2]->L, t[3]->L, t[4]->L, t[5]->L, t[6]->L, t[7]->L},
                              V{t[0]->a, t[1]->a, t[2]->a, t[3]->a, t[4]->a, t[5]->a, t[6]->a, t[7]->a},
                              V{t[0]->b, t[1]->b, t[2]->b, t[3]->b, t[4]->b, t[5]->b, t[6]->b, t[7]->b},
                              V{t[0]->chroma, t[1]->chroma, t[2]->chroma, t[3]->chroma, t[4]->chroma, t[5]->chroma,
                                t[6]->chroma, t[7]->chroma},
                              V{c[0].r, c[1].r, c[2].r, c[3].r, c[4].r, c[5].r, c[6].r, c[7].r},
                              V{c[0].g, c[1].g, c[2].g, c[3].g, c[4].g, c[5].g, c[6].g, c[7].g},
                              V{c[0].b, c[1].b, c[2].b, c[3].b, c[4].b, c[5].b, c[6].b, c[7].b});
  return {d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]};
}
}  // namespace eight
#endif

// Double precision, two lanes in SSE2 (split by the compiler where there is
// none), four in AVX2 and eight in AVX-512F where the processor has them:
// for the figure, which compares every pixel of two pictures.
namespace doubles {
typedef double V __attribute__((vector_size(16)));
typedef std::int64_t I __attribute__((vector_size(16)));
typedef std::uint64_t U __attribute__((vector_size(16)));
#define LANES_TARGET
V sqrtv(V v) {
#if defined(__SSE2__)
  return _mm_sqrt_pd(v);
#else
  return V{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}
#include "picture/ciede2000_lanes.inc"
#undef LANES_TARGET
}  // namespace doubles

#if defined(KLIMP_HAVE_AVX2_LANES)
namespace doubles_avx2 {
typedef double V __attribute__((vector_size(32)));
typedef std::int64_t I __attribute__((vector_size(32)));
typedef std::uint64_t U __attribute__((vector_size(32)));
#define LANES_TARGET LANES_TARGET_AVX2
LANES_TARGET V sqrtv(V v) { return _mm256_sqrt_pd(v); }
#include "picture/ciede2000_lanes.inc"
#undef LANES_TARGET
}  // namespace doubles_avx2

namespace doubles_avx512 {
typedef double V __attribute__((vector_size(64)));
typedef std::int64_t I __attribute__((vector_size(64)));
typedef std::uint64_t U __attribute__((vector_size(64)));
#define LANES_TARGET LANES_TARGET_AVX512
// (GCC by its builtin, as for the floats.)
#if defined(__clang__)
LANES_TARGET V sqrtv(V v) { return _mm512_sqrt_pd(v); }
#else
LANES_TARGET V sqrtv(V v) { return __builtin_ia32_sqrtpd512_mask(v, v, static_cast<__mmask8>(0xFF), _MM_FROUND_CUR_DIRECTION); }
#endif
#include "picture/ciede2000_lanes.inc"
#undef LANES_TARGET
}  // namespace doubles_avx512
#endif

// Asked on every call: a load and a bit test.
bool cpu_has_avx2() {
#if defined(KLIMP_HAVE_AVX2_LANES)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}
bool cpu_has_avx512() {
#if defined(KLIMP_HAVE_AVX2_LANES)
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

using four::splat;
using F4 = four::V;

}  // namespace

PreparedLab prepare_target(const Lab &lab) {
  return {static_cast<float>(lab.L), static_cast<float>(lab.a), static_cast<float>(lab.b),
          static_cast<float>(std::sqrt(lab.a * lab.a + lab.b * lab.b))};
}

PreparedLab prepare_target(const Rgb &linear) { return prepare_target(lab_of_linear(linear.r, linear.g, linear.b)); }

float ciede2000_fast(const PreparedLab &target, float r, float g, float b) {
  const PreparedLab &t = target;
  return four::ciede2000_lanes(splat(t.L), splat(t.a), splat(t.b), splat(t.chroma), splat(r), splat(g), splat(b))[0];
}

std::array<float, 4> ciede2000_fast(const PreparedLab &target, const std::array<Rgb, 4> &candidates) {
  const PreparedLab &t = target;
  const auto &c = candidates;
  const F4 d = four::ciede2000_lanes(splat(t.L), splat(t.a), splat(t.b), splat(t.chroma), F4{c[0].r, c[1].r, c[2].r, c[3].r},
                               F4{c[0].g, c[1].g, c[2].g, c[3].g}, F4{c[0].b, c[1].b, c[2].b, c[3].b});
  return {d[0], d[1], d[2], d[3]};
}

std::array<float, 4> ciede2000_fast(const std::array<const PreparedLab *, 4> &targets,
                                    const std::array<Rgb, 4> &candidates) {
  const auto &t = targets;
  const auto &c = candidates;
  const F4 d = four::ciede2000_lanes(F4{t[0]->L, t[1]->L, t[2]->L, t[3]->L}, F4{t[0]->a, t[1]->a, t[2]->a, t[3]->a},
                               F4{t[0]->b, t[1]->b, t[2]->b, t[3]->b},
                               F4{t[0]->chroma, t[1]->chroma, t[2]->chroma, t[3]->chroma},
                               F4{c[0].r, c[1].r, c[2].r, c[3].r}, F4{c[0].g, c[1].g, c[2].g, c[3].g},
                               F4{c[0].b, c[1].b, c[2].b, c[3].b});
  return {d[0], d[1], d[2], d[3]};
}

void ciede2000_each(const Lab *x, const Lab *y, double *out, std::size_t n, Lanes lanes) {
  constexpr std::size_t BLOCK = 8;  // a multiple of every width's lanes
  (void)lanes;  // one width only, where there are no others
  auto block = [&](const Lab *bx, const Lab *by, double *bout) {
#if defined(KLIMP_HAVE_AVX2_LANES)
    if ((lanes == Lanes::best || lanes == Lanes::sixteen) && cpu_has_avx512())
      return doubles_avx512::ciede2000_block(bx, by, bout);
    if (lanes != Lanes::four && cpu_has_avx2()) {
      for (std::size_t i = 0; i < BLOCK; i += 4) doubles_avx2::ciede2000_block(bx + i, by + i, bout + i);
      return;
    }
#endif
    for (std::size_t i = 0; i < BLOCK; i += 2) doubles::ciede2000_block(bx + i, by + i, bout + i);
  };
  std::size_t at = 0;
  for (; at + BLOCK <= n; at += BLOCK) block(x + at, y + at, out + at);
  if (at == n) return;
  // The last few pairs, with zeros in the lanes left over.
  Lab tx[BLOCK], ty[BLOCK];
  double tout[BLOCK];
  std::copy(x + at, x + n, tx);
  std::copy(y + at, y + n, ty);
  block(tx, ty, tout);
  std::copy(tout, tout + (n - at), out + at);
}

bool lanes_available(Lanes lanes) {
  if (lanes == Lanes::sixteen) return cpu_has_avx512();
  return lanes != Lanes::eight || cpu_has_avx2();
}

std::array<float, 8> ciede2000_fast(const std::array<const PreparedLab *, 8> &targets,
                                    const std::array<Rgb, 8> &candidates, Lanes lanes) {
#if defined(KLIMP_HAVE_AVX2_LANES)
  if (lanes != Lanes::four && cpu_has_avx2()) return eight::pairs(targets.data(), candidates.data());
#endif
  (void)lanes;
  std::array<float, 8> out;
  for (size_t half = 0; half < 8; half += 4) {
    const std::array<const PreparedLab *, 4> t{targets[half], targets[half + 1], targets[half + 2], targets[half + 3]};
    const std::array<Rgb, 4> c{candidates[half], candidates[half + 1], candidates[half + 2], candidates[half + 3]};
    const std::array<float, 4> d = ciede2000_fast(t, c);
    for (size_t k = 0; k < 4; ++k) out[half + k] = d[k];
  }
  return out;
}

std::array<float, 16> ciede2000_fast(const std::array<const PreparedLab *, 16> &targets,
                                     const std::array<Rgb, 16> &candidates, Lanes lanes) {
#if defined(KLIMP_HAVE_AVX2_LANES)
  if ((lanes == Lanes::best || lanes == Lanes::sixteen) && cpu_has_avx512())
    return sixteen::pairs(targets.data(), candidates.data());
#endif
  std::array<float, 16> out;
  for (size_t half = 0; half < 16; half += 8) {
    std::array<const PreparedLab *, 8> t;
    std::array<Rgb, 8> c;
    for (size_t k = 0; k < 8; ++k) t[k] = targets[half + k], c[k] = candidates[half + k];
    const std::array<float, 8> d = ciede2000_fast(t, c, lanes == Lanes::four ? Lanes::four : Lanes::best);
    for (size_t k = 0; k < 8; ++k) out[half + k] = d[k];
  }
  return out;
}

std::array<float, 8> ciede2000_fast(const PreparedLab &target, const std::array<Rgb, 8> &candidates, Lanes lanes) {
  std::array<const PreparedLab *, 8> targets;
  targets.fill(&target);
  return ciede2000_fast(targets, candidates, lanes);
}

}  // namespace picture
