#include "picture/colour.h"

#include <array>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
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

double lab_f(double t) {
  if (t > DELTA * DELTA * DELTA) return std::cbrt(t);
  return t / (3 * DELTA * DELTA) + 4.0 / 29.0;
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
  return std::pow((v + 0.055) / 1.055, 2.4);
}

double linear_to_srgb(double v) {
  if (v <= 0.0031308) return v * 12.92;
  return 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

float linear_of_code(std::uint8_t code) { return linear_table()[code]; }

std::uint8_t code_of_linear(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(linear_to_srgb(v) * 255.0));
}

Lab lab_of_linear(double r, double g, double b) {
  const double x = (M[0][0] * r + M[0][1] * g + M[0][2] * b) / WHITE_X;
  const double y = (M[1][0] * r + M[1][1] * g + M[1][2] * b) / WHITE_Y;
  const double z = (M[2][0] * r + M[2][1] * g + M[2][2] * b) / WHITE_Z;
  const double fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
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
    double h = degrees(std::atan2(b, a));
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
  const double dhh = 2 * std::sqrt(cp1 * cp2) * std::sin(radians(dh / 2));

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
  const double k = std::cos(radians(h_mean)), s = std::sin(radians(h_mean));
  const double k2 = 2 * k * k - 1, t2 = 2 * s * k;
  const double k3 = k * (4 * k * k - 3), t3 = s * (3 - 4 * s * s);
  const double k4 = 2 * k2 * k2 - 1, t4 = 2 * t2 * k2;
  const double cos30 = 0.86602540378443865, sin30 = 0.5;
  const double cos6 = 0.99452189536827329, sin6 = 0.10452846326765347;
  const double cos63 = 0.45399049973954675, sin63 = 0.89100652418836786;
  const double t = 1 - 0.17 * (k * cos30 + s * sin30) + 0.24 * k2 + 0.32 * (k3 * cos6 - t3 * sin6) -
                   0.20 * (k4 * cos63 + t4 * sin63);
  const double d_theta = 30 * std::exp(-((h_mean - 275) / 25) * ((h_mean - 275) / 25));
  const double cp_mean7 = pow7(cp_mean);
  const double rc = 2 * std::sqrt(cp_mean7 / (cp_mean7 + pow25_7));
  const double l50 = (l_mean - 50) * (l_mean - 50);
  const double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50);
  const double sc = 1 + 0.045 * cp_mean;
  const double sh = 1 + 0.015 * cp_mean * t;
  const double rt = -std::sin(radians(2 * d_theta)) * rc;
  const double tl = dl / sl, tc = dc / sc, th = dhh / sh;
  return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

// ---- single precision, four candidates side by side ----

namespace {

// Four floats in one register (a GCC and Clang vector type): SSE on x86-64,
// split by the compiler elsewhere. Comparisons give lane masks (-1 or 0),
// and "mask ? x : y" picks lane by lane without a branch.
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));
typedef std::uint32_t U4 __attribute__((vector_size(16)));

constexpr F4 splat(double v) {
  const float f = static_cast<float>(v);
  return F4{f, f, f, f};
}

F4 sqrt4(F4 v) {
#if defined(__SSE2__)
  return _mm_sqrt_ps(v);
#else
  return F4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

F4 max4(F4 x, F4 y) { return x > y ? x : y; }

F4 pow7(F4 v) {
  const F4 v2 = v * v;
  return (v2 * v) * (v2 * v2);
}

constexpr F4 ONE = splat(1), ZERO = splat(0);
constexpr F4 KNEE = splat(DELTA * DELTA * DELTA);  // below it the CIELAB function is linear
constexpr F4 SLOPE = splat(1 / (3 * DELTA * DELTA));

// The cube root of t > 0 by way of t^(-1/3): a first guess from the bits (the
// exponent divided by -3, within 3.4 %), one Newton step (0.24 %), one
// third-order step (a few float roundings).
F4 cbrt4(F4 t) {
  const F4 bits = __builtin_convertvector((I4)t, F4);
  F4 y = (F4)(I4{} + 0x54a23400 - __builtin_convertvector(bits * splat(1.0 / 3), I4));
  y = y * (splat(4.0 / 3) - ((t * splat(1.0 / 3)) * y) * (y * y));
  const F4 r = ONE - (t * y) * (y * y);
  y = y + (y * r) * (splat(1.0 / 3) + r * splat(2.0 / 9));
  return (t * y) * y;
}

// f(x) - f(y) of the CIELAB function, from the cube roots fx, fy of x and y
// raised to the knee (xk, yk) and from dxy = x - y computed apart: for grey
// and near-grey colours the plain difference of two rounded cube roots would
// be rounding only, and CIEDE2000 is steep there (its hue difference grows
// with the square root of a chroma). Above the knee the cube roots differ by
// (x - y) / (fx^2 + fx fy + fy^2); what lies below it, the linear part takes.
F4 lab_f_difference(F4 x, F4 y, F4 xk, F4 yk, F4 fx, F4 fy, F4 dxy) {
  const F4 above = ((x > KNEE) & (y > KNEE)) ? dxy : xk - yk;
  return above / (fx * (fx + fy) + fy * fy) + (dxy - above) * SLOPE;
}

// x^7 / (x^7 + 25^7) for x = s/2, from s: G and RC both need its root. Below
// s = 0.01 the root is under 1e-13, so raising s to that changes nothing and
// keeps s^7 out of the subnormal range, where the processor is slow.
F4 chroma_weight(F4 s) {
  const F4 s7 = pow7(max4(s, splat(0.01)));
  return s7 / (s7 + splat(128 * 6103515625.0));
}

// Coefficients of the short series below, in double at compile time.
constexpr double power(double x, int n) { return n == 0 ? 1 : x * power(x, n - 1); }
constexpr double factorial(int n) { return n <= 1 ? 1 : n * factorial(n - 1); }

// sin and cos of an angle in degrees, at compile time: Taylor series, exact in
// double precision up to 90 degrees.
constexpr double sin_degrees(double degrees) {
  const double x = degrees * std::numbers::pi / 180;
  double sum = 0;
  for (int k = 12; k >= 0; --k) sum += (k % 2 ? -1 : 1) * power(x, 2 * k + 1) / factorial(2 * k + 1);
  return sum;
}
constexpr double cos_degrees(double degrees) { return sin_degrees(90 - degrees); }

// 2^x for -126 < x <= 0: the nearest integer goes into the exponent bits, and
// 2^f for |f| <= 1/2 is its Taylor polynomial to f^5 (2.3e-6 relative).
F4 exp2_4(F4 x) {
  auto c = [](int k) consteval { return splat(power(std::numbers::ln2, k) / factorial(k)); };
  const F4 big = splat(12582912);  // 1.5 * 2^23: adding it rounds to an integer
  const F4 n = x + big;
  const F4 f = x - (n - big), f2 = f * f;
  const F4 p = ((ONE + c(1) * f) + f2 * (c(2) + c(3) * f)) + (f2 * f2) * (c(4) + c(5) * f);
  return (F4)((U4)p + ((U4)n << 23));
}

// acos(1 - v)^2 = sum over k >= 1 of 2 (2v)^k / (k^2 C(2k, k)): the square of
// an angle from one minus its cosine.
constexpr double acos2_term(int k) {
  double c = 2;
  for (int i = 1; i <= k; ++i) c *= 2.0 * i * i / ((2.0 * i - 1) * (2.0 * i));
  return c / (k * k);
}

// Four pairs side by side: the targets' values in lanes, the candidates'
// linear sRGB in lanes.
F4 ciede2000_lanes(F4 L1, F4 a1, F4 b1, F4 chroma1, F4 r, F4 g, F4 b) {
  // The candidate's CIELAB: y from the matrix, x - y and y - z from the
  // differences of the components, so that a grey (r = g = b) has a = b = 0
  // exactly.
  auto coefficient = [](int row, int column) consteval { return M[row][column] / WHITE[row]; };
  const F4 y = splat(coefficient(1, 0)) * r + splat(coefficient(1, 1)) * g + splat(coefficient(1, 2)) * b;
  const F4 rb = r - b, gb = g - b;
  const F4 dxy = splat(coefficient(0, 0) - coefficient(1, 0)) * rb + splat(coefficient(0, 1) - coefficient(1, 1)) * gb;
  const F4 dyz = splat(coefficient(1, 0) - coefficient(2, 0)) * rb + splat(coefficient(1, 1) - coefficient(2, 1)) * gb;
  const F4 x = y + dxy, z = y - dyz;
  const F4 xk = max4(x, KNEE), yk = max4(y, KNEE), zk = max4(z, KNEE);
  const F4 fx = cbrt4(xk), fy = cbrt4(yk), fz = cbrt4(zk);
  const F4 L2 = y > KNEE ? splat(116) * fy - splat(16) : splat(116 / (3 * DELTA * DELTA)) * y;
  const F4 a2 = splat(500) * lab_f_difference(x, y, xk, yk, fx, fy, dxy);
  const F4 b2 = splat(200) * lab_f_difference(y, z, yk, zk, fy, fz, dyz);

  // CIEDE2000 as ciede2000 computes it, but for the hue angles. G needs the
  // candidate's chroma first, and G is not sensitive to rounding in it: it
  // comes from the plain differences of f, which skips a division on the
  // longest chain of dependent steps.
  const F4 xl = x - xk, yl = y - yk, zl = z - zk;  // what lies below the knee
  const F4 ad = (fx - fy) + SLOPE * (xl - yl), bd = (fy - fz) + SLOPE * (yl - zl);
  const F4 c2 = sqrt4(splat(250000) * (ad * ad) + splat(40000) * (bd * bd));
  const F4 g1 = splat(1.5) - splat(0.5) * sqrt4(chroma_weight(chroma1 + c2));
  const F4 A1 = g1 * a1, A2 = g1 * a2;
  const F4 cp1 = sqrt4(A1 * A1 + b1 * b1), cp2 = sqrt4(A2 * A2 + b2 * b2);

  // The hues as vectors v1 = (A1, b1), v2 = (A2, b2). The mean hue bisects the
  // shorter arc between them: along cp2 v1 + cp1 v2 (the sum of the unit
  // vectors) when they are at most 90 degrees apart, else across
  // cp2 v1 - cp1 v2, turned by 90 degrees towards v2, which keeps its
  // precision up to opposite hues. Both have the squared length
  // 2 p (p + |v1.v2|). The hue difference dH = 2 sqrt(p) sin(dh/2) is
  // |cp2 v1 - cp1 v2| / sqrt(p), its sign that of v1 x v2. With a zero chroma
  // dH is 0, and the mean hue (the formula's h1 + h2 there) no longer counts.
  const F4 p = cp1 * cp2;
  const F4 dx = cp2 * A1 - cp1 * A2, dy = cp2 * b1 - cp1 * b2;
  const F4 cross = A1 * b2 - b1 * A2, dot = A1 * A2 + b1 * b2;
  const I4 sign_bit = I4{} + INT32_MIN;
  const F4 sign = (F4)(((I4)cross & sign_bit) | (I4)ONE);
  const I4 close = dot >= ZERO;
  const F4 mx = close ? cp2 * A1 + cp1 * A2 : -sign * dy, my = close ? cp2 * b1 + cp1 * b2 : sign * dx;
  const F4 tiny = splat(1e-30);
  const F4 abs_dot = (F4)((I4)dot & ~sign_bit);
  const F4 inverse = ONE / sqrt4(max4((p + p) * (p + abs_dot), tiny));
  const F4 dH = sign * sqrt4((dx * dx + dy * dy) / max4(p, tiny));
  const F4 k = mx * inverse, s = my * inverse;  // cos and sin of the mean hue

  // T = 1 - 0.17 cos(h - 30) + 0.24 cos(2h) + 0.32 cos(3h + 6) - 0.20 cos(4h - 63)
  // from cos and sin of the mean hue h by the multiple-angle identities,
  // gathered into P0(k) + s P1(k).
  constexpr double c30 = cos_degrees(30), s30 = sin_degrees(30), c6 = cos_degrees(6), s6 = sin_degrees(6);
  constexpr double c63 = cos_degrees(63), s63 = sin_degrees(63);
  const F4 kk = k * k;
  const F4 p0 = (splat(0.76 - 0.2 * c63) + splat(-0.17 * c30 - 0.96 * c6) * k) +
                kk * ((splat(0.48 + 1.6 * c63) + splat(1.28 * c6) * k) + splat(-1.6 * c63) * kk);
  const F4 p1 =
      (splat(-0.17 * s30 + 0.32 * s6) + splat(0.8 * s63) * k) + kk * (splat(-1.28 * s6) + splat(-1.6 * s63) * k);
  const F4 T = p0 + s * p1;

  // The rotation term, from the angle phi between the mean hue and 275
  // degrees: exp(-(phi / 25 degrees)^2) with phi^2 from v = 1 - cos(phi).
  // Past 90 degrees it is below 2.4e-6 and left out; the formula's mean hue
  // lies in [0, 360), so from 85 degrees on the side of 360 its angle to 275
  // counts the long way round and the term is 0 too.
  constexpr double c275 = cos_degrees(85), s275 = -sin_degrees(85);
  const F4 cos_phi = k * splat(c275) + s * splat(s275), sin_phi = s * splat(c275) - k * splat(s275);
  // The exponential as 2 to the power -(phi / 25 degrees)^2 log2(e), phi^2 to
  // v^5 in v = 1 - cos(phi): at most 1.3e-6 off.
  constexpr double degrees_25 = 180 / std::numbers::pi / 25;
  auto w = [](int k) consteval { return splat(-degrees_25 * degrees_25 * std::numbers::log2e * acos2_term(k)); };
  const F4 v = ONE - max4(cos_phi, ZERO), v2 = v * v;  // no subnormals past 90 degrees
  const F4 e = exp2_4(v * ((w(1) + w(2) * v) + v2 * ((w(3) + w(4) * v) + v2 * w(5))));
  // sin(2 d_theta) with d_theta = 30 e degrees: sin(pi/3 e), Taylor to e^9.
  auto sine = [](int k) consteval {
    return splat((k % 2 ? -1 : 1) * power(std::numbers::pi / 3, 2 * k + 1) / factorial(2 * k + 1));
  };
  const F4 ee = e * e, e4 = ee * ee;
  const F4 rotation = e * ((sine(0) + sine(1) * ee) + e4 * ((sine(2) + sine(3) * ee) + e4 * sine(4)));
  const I4 none = (cos_phi <= ZERO) | ((sin_phi > ZERO) & (cos_phi < splat(c275)));
  const F4 sum_cp = cp1 + cp2;
  const F4 rt = none ? ZERO : rotation * (splat(-2) * sqrt4(chroma_weight(sum_cp)));

  const F4 lm = splat(0.5) * (L1 + L2) - splat(50), l50 = lm * lm;
  const F4 sl = ONE + splat(0.015) * l50 / sqrt4(splat(20) + l50);
  const F4 sc = ONE + splat(0.0225) * sum_cp, sh = ONE + splat(0.0075) * sum_cp * T;
  const F4 tl = (L2 - L1) / sl, tc = (cp2 - cp1) / sc, th = dH / sh;
  return sqrt4(max4((tl * tl + tc * tc + th * th) + rt * (tc * th), ZERO));
}

}  // namespace

PreparedLab prepare_target(const Lab &lab) {
  return {static_cast<float>(lab.L), static_cast<float>(lab.a), static_cast<float>(lab.b),
          static_cast<float>(std::sqrt(lab.a * lab.a + lab.b * lab.b))};
}

PreparedLab prepare_target(const Rgb &linear) { return prepare_target(lab_of_linear(linear.r, linear.g, linear.b)); }

float ciede2000_fast(const PreparedLab &target, float r, float g, float b) {
  const PreparedLab &t = target;
  return ciede2000_lanes(splat(t.L), splat(t.a), splat(t.b), splat(t.chroma), splat(r), splat(g), splat(b))[0];
}

std::array<float, 4> ciede2000_fast(const PreparedLab &target, const std::array<Rgb, 4> &candidates) {
  const PreparedLab &t = target;
  const auto &c = candidates;
  const F4 d = ciede2000_lanes(splat(t.L), splat(t.a), splat(t.b), splat(t.chroma), F4{c[0].r, c[1].r, c[2].r, c[3].r},
                               F4{c[0].g, c[1].g, c[2].g, c[3].g}, F4{c[0].b, c[1].b, c[2].b, c[3].b});
  return {d[0], d[1], d[2], d[3]};
}

std::array<float, 4> ciede2000_fast(const std::array<const PreparedLab *, 4> &targets,
                                    const std::array<Rgb, 4> &candidates) {
  const auto &t = targets;
  const auto &c = candidates;
  const F4 d = ciede2000_lanes(F4{t[0]->L, t[1]->L, t[2]->L, t[3]->L}, F4{t[0]->a, t[1]->a, t[2]->a, t[3]->a},
                               F4{t[0]->b, t[1]->b, t[2]->b, t[3]->b},
                               F4{t[0]->chroma, t[1]->chroma, t[2]->chroma, t[3]->chroma},
                               F4{c[0].r, c[1].r, c[2].r, c[3].r}, F4{c[0].g, c[1].g, c[2].g, c[3].g},
                               F4{c[0].b, c[1].b, c[2].b, c[3].b});
  return {d[0], d[1], d[2], d[3]};
}

}  // namespace picture
