#include "picture/maths.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "picture/maths_series.h"

namespace picture::maths {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
using namespace series;

double sin_near_zero(double r) {
  if (r == 0) return r;  // keeps the sign of a zero
  double s;
  series::sin_near_zero(r, s);
  return s;
}

double cos_near_zero(double r) {
  double c;
  series::cos_near_zero(r, c);
  return c;
}

// The reduced argument r (|r| <= about pi/4) and the quadrant of x.
double reduce(double x, int &quadrant) {
  const double k = std::floor(x * TWO_OVER_PI + 0.5);
  quadrant = static_cast<int>(static_cast<long long>(k) & 3);
  return ((x - k * PIO2_1) - k * PIO2_2) - k * PIO2_3;
}

// atan t for 0 <= t <= 1.
double atan_unit(double t) {
  double offset = 0, offset_lo = 0;
  // atan t = pi/4 + atan((t - 1) / (t + 1)) above tan(pi/8).
  if (t > TAN_EIGHTH_PI) {
    t = (t - 1.0) / (t + 1.0);
    offset = QUARTER_PI;
    offset_lo = QUARTER_PI_LO;
  }
  // Then halved: atan t = 2 atan(t / (1 + sqrt(1 + t^2))), |t| <= 0.2.
  double a;
  atan_near_zero(t / (1.0 + std::sqrt(1.0 + t * t)), a);
  return offset + (2.0 * a + offset_lo);
}

}  // namespace

double exp(double x) {
  if (x != x) return x;
  if (x > EXP_HIGHEST) return INF;
  if (x < EXP_LOWEST) return 0.0;
  const double k = std::floor(x * INV_LN2 + 0.5);
  const double r = (x - k * LN2_HI) - k * LN2_LO;
  double e;
  exp_near_zero(r, e);
  return std::ldexp(e, static_cast<int>(k));
}

double log(double x) {
  if (x != x || x < 0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0) return -INF;
  if (x == INF) return INF;
  int e;
  double m = std::frexp(x, &e);  // x = m 2^e, 0.5 <= m < 1
  if (m < 0.70710678118654752) {
    m *= 2.0;
    --e;
  }
  // log m = 2 atanh s with s = (m - 1) / (m + 1), |s| <= 0.1716.
  const double f = m - 1.0;
  const double s = f / (2.0 + f);
  const double z = s * s;
  double p = 0;
  for (int n = 25; n >= 3; n -= 2) p = 1.0 / n + z * p;
  // 2s + 2 s^3 p, with 2s = f - f s split so that f carries the bulk.
  const double log_m = f - s * f + 2.0 * s * z * p;
  return e * LN2_HI + (log_m + e * LN2_LO);
}

double pow(double x, double y) {
  if (y == 0) return 1.0;
  if (x != x || y != y || x < 0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0) return y > 0 ? 0.0 : INF;
  if (x == 1) return 1.0;
  return exp(y * log(x));
}

namespace {

// A double's bits and back (std::memcpy: the web build's library has no
// std::bit_cast).
std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
double of_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// x = m 2^(3 k) with 0.5 <= m < 4, for |x| a normal number; false for a
// zero, a subnormal, an infinity or a NaN. The same m and k as frexp and
// the exponent's remainder give, from the bits (the scalings are exact).
[[gnu::always_inline]] inline bool split_cube(double x, double &m, int &k) {
  const std::uint64_t bits = bits_of(x);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0 || biased == 0x7FF) return false;
  const int e = biased - 1022;  // |x| = f 2^e, 0.5 <= f < 1
  const double f = of_bits((bits & 0x000FFFFFFFFFFFFFull) | (std::uint64_t{1022} << 52));
  int r = e % 3;
  if (r < 0) r += 3;
  m = f * static_cast<double>(1 << r);
  k = (e - r) / 3;
  return true;
}

// 2^k for the k of split_cube (|k| <= 358: always a normal number).
[[gnu::always_inline]] inline double two_to(int k) { return of_bits(static_cast<std::uint64_t>(k + 1023) << 52); }

// The cube roots of values m in [0.5, 4), lane by lane by the same steps.
template <std::size_t N>
[[gnu::always_inline]] inline std::array<double, N> roots_of_scaled(const std::array<double, N> &m) {
  // Newton's steps from a line through the ends of the range: the error
  // squares each time, from 0.1 to below 2^-53 in six.
  std::array<double, N> y;
  for (std::size_t i = 0; i < N; ++i) y[i] = 0.63 + 0.25 * m[i];
  for (int step = 0; step < 6; ++step)
    for (std::size_t i = 0; i < N; ++i) y[i] = y[i] - (y[i] * y[i] * y[i] - m[i]) / (3.0 * y[i] * y[i]);
  // A last step that rounds well: y + (m / y^2 - y) / 3.
  for (std::size_t i = 0; i < N; ++i) y[i] = y[i] + (m[i] / (y[i] * y[i]) - y[i]) / 3.0;
  return y;
}

// cbrt of the values split_cube cannot split, by frexp.
double cbrt_by_frexp(double x) {
  if (x == 0 || x != x || x == INF || x == -INF) return x;
  const bool negative = x < 0;
  int e;
  double m = std::frexp(negative ? -x : x, &e);  // 0.5 <= m < 1
  // An exponent divisible by three: m in [0.5, 4).
  int r = e % 3;
  if (r < 0) r += 3;
  m = std::ldexp(m, r);
  e -= r;
  const double root = std::ldexp(roots_of_scaled<1>({m})[0], e / 3);
  return negative ? -root : root;
}

}  // namespace

double cbrt(double x) {
  double m;
  int k;
  if (!split_cube(x, m, k)) return cbrt_by_frexp(x);
  const double root = roots_of_scaled<1>({m})[0] * two_to(k);
  return x < 0 ? -root : root;
}

namespace {

// The cube roots of N values side by side.
// (Inlined so that cbrt_each's AVX2 build takes it in too.)
template <std::size_t N>
[[gnu::always_inline]] inline std::array<double, N> cube_roots(const std::array<double, N> &x) {
  std::array<double, N> m;
  m.fill(1);
  int k[N] = {};
  bool split[N];
  for (std::size_t i = 0; i < N; ++i) split[i] = split_cube(x[i], m[i], k[i]);
  const std::array<double, N> y = roots_of_scaled<N>(m);
  std::array<double, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    const double root = y[i] * two_to(k[i]);
    out[i] = !split[i] ? cbrt_by_frexp(x[i]) : x[i] < 0 ? -root : root;
  }
  return out;
}

}  // namespace

std::array<double, 3> cbrt3(const std::array<double, 3> &x) { return cube_roots<3>(x); }

// Built for AVX2 as well, chosen when the program loads: the twelve chains
// then take three registers instead of six. AVX2 brings no fused
// multiply-add, so both builds give the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void cbrt_each(const double *x, double *out, std::size_t n) {
  constexpr std::size_t LANES = 12;
  for (std::size_t at = 0; at < n; at += LANES) {
    const std::size_t count = std::min(LANES, n - at);
    std::array<double, LANES> v;
    v.fill(1);
    std::copy(x + at, x + at + count, v.begin());
    const std::array<double, LANES> r = cube_roots<LANES>(v);
    std::copy(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(count), out + at);
  }
}

double atan2(double y, double x) {
  if (x != x || y != y) return x + y;
  const double ay = std::fabs(y), ax = std::fabs(x);
  double a;
  if (ay == 0) {
    a = std::signbit(x) ? PI : 0.0;
  } else if (ax == 0) {
    a = HALF_PI;
  } else if (ay <= ax) {
    a = atan_unit(ay / ax);
  } else {
    a = HALF_PI - atan_unit(ax / ay) + HALF_PI_LO;
  }
  if (std::signbit(x) && ay != 0) a = (PI - a) + PI_LO;
  return std::signbit(y) ? -a : a;
}

double sin(double x) {
  if (x != x || x == INF || x == -INF) return x - x;
  int q;
  const double r = reduce(x, q);
  switch (q) {
    case 0: return sin_near_zero(r);
    case 1: return cos_near_zero(r);
    case 2: return -sin_near_zero(r);
    default: return -cos_near_zero(r);
  }
}

double cos(double x) {
  if (x != x || x == INF || x == -INF) return x - x;
  int q;
  const double r = reduce(x, q);
  switch (q) {
    case 0: return cos_near_zero(r);
    case 1: return -sin_near_zero(r);
    case 2: return -cos_near_zero(r);
    default: return sin_near_zero(r);
  }
}

}  // namespace picture::maths
