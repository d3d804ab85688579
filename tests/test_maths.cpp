// The conversion's own transcendental functions against the C library's
// (correctly rounded, or nearly, on the systems the tests run on): their
// accuracy over the ranges the conversion uses, and the special values.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "picture/maths.h"
#include "tools/rng.h"

namespace {

namespace maths = picture::maths;

// |a - b| in units in the last place of b; near zero crossings, in units
// of the last place at `scale` (the size of the function's values there).
double ulps(double a, double b, double scale = 0) {
  // Equal values leave early, so two equal infinities count as 0 instead of the NaN that inf - inf
  // would give; 0.0 and -0.0 count as equal too.
  if (a == b) return 0;
  const double at = std::max(std::fabs(b), scale);
  // The unit is the gap from `at` to the next double above it. With scale 1 and b = 1e-17, `at` is
  // 1 and the unit 2^-52, so a sine near a zero crossing is not judged by the tiny spacing there.
  const double unit = std::nextafter(at, std::numeric_limits<double>::infinity()) - at;
  return std::fabs(a - b) / unit;
}

// Both functions take two arguments so that one loop serves every row; one-argument rows ignore
// the second and leave its range at 0 to 0.
struct Case {
  std::string name;
  std::function<double(double, double)> ours, theirs;
  double low, high;   // first argument
  double low2, high2; // second argument, where there is one
  double scale;       // see ulps()
  double most;        // ulps allowed
};

// Each row is judged by its single worst sample, not by an average, and a failure prints the
// arguments that gave it.
TEST(Maths, CloseToTheLibraryOverTheRangesUsed) {
  const double pi = std::numbers::pi;
  const std::vector<Case> cases = {
      {"exp", [](double x, double) { return maths::exp(x); }, [](double x, double) { return std::exp(x); }, -700, 700, 0, 0, 0, 2},
      {"exp (blur, hue weight)", [](double x, double) { return maths::exp(x); }, [](double x, double) { return std::exp(x); }, -40, 0, 0, 0, 0, 2},
      {"log", [](double x, double) { return maths::log(x); }, [](double x, double) { return std::log(x); }, 1e-300, 1e300, 0, 0, 0, 3},
      {"pow 2.4 (sRGB decoding)", [](double x, double) { return maths::pow(x, 2.4); }, [](double x, double) { return std::pow(x, 2.4); }, 0.04, 1, 0, 0, 0, 16},
      {"pow 1/2.4 (sRGB encoding)", [](double x, double) { return maths::pow(x, 1 / 2.4); }, [](double x, double) { return std::pow(x, 1 / 2.4); }, 0.003, 1.2, 0, 0, 0, 16},
      {"cbrt", [](double x, double) { return maths::cbrt(x); }, [](double x, double) { return std::cbrt(x); }, -1e6, 1e6, 0, 0, 0, 3},
      {"cbrt (CIELAB)", [](double x, double) { return maths::cbrt(x); }, [](double x, double) { return std::cbrt(x); }, 0.008856, 1.1, 0, 0, 0, 3},
      {"sin", [](double x, double) { return maths::sin(x); }, [](double x, double) { return std::sin(x); }, -4 * pi, 4 * pi, 0, 0, 1, 2},
      {"cos", [](double x, double) { return maths::cos(x); }, [](double x, double) { return std::cos(x); }, -4 * pi, 4 * pi, 0, 0, 1, 2},
      {"sin far out", [](double x, double) { return maths::sin(x); }, [](double x, double) { return std::sin(x); }, -1e5, 1e5, 0, 0, 1, 4},
      {"atan2", [](double y, double x) { return maths::atan2(y, x); }, [](double y, double x) { return std::atan2(y, x); }, -130, 130, -130, 130, 0, 4},
      {"atan2 (small a, b)", [](double y, double x) { return maths::atan2(y, x); }, [](double y, double x) { return std::atan2(y, x); }, -1e-3, 1e-3, -1e-3, 1e-3, 0, 4},
  };
  // One generator with a fixed seed runs on through all rows, so adding or moving a row changes
  // the points drawn for the rows after it.
  seeded::Rng rng(20261225);
  auto uniform = [&rng] { return rng.next() / 4294967296.0; };
  for (const Case &c : cases) {
    double worst = 0, worst_at = 0, worst_at2 = 0;
    for (int i = 0; i < 200000; ++i) {
      const double x = c.low + (c.high - c.low) * uniform();
      // Drawn for one-argument rows as well, where it comes to 0 but still uses up a number.
      const double y = c.low2 + (c.high2 - c.low2) * uniform();
      const double u = ulps(c.ours(x, y), c.theirs(x, y), c.scale);
      if (u > worst) {
        worst = u;
        worst_at = x;
        worst_at2 = y;
      }
    }
    EXPECT_LE(worst, c.most) << c.name << " at " << worst_at << ", " << worst_at2;
  }
}

// The cube root as it was first written, with frexp and ldexp: the oracle
// keeps its own copy of the steps, so that the split by the bits and the
// three lanes are held to it bit for bit.
double cbrt_by_frexp(double x) {
  // Zeros, NaN (the only value unequal to itself) and infinities go back as they came, which keeps
  // the sign of -0.0; frexp leaves the exponent unspecified for the last two.
  if (x == 0 || x != x || std::isinf(x)) return x;
  int e;
  double m = std::frexp(std::fabs(x), &e);
  // The exponent must become a multiple of 3, and % takes the sign of e: e = -4 gives -1, raised
  // to 2, so m is multiplied by 4 and e becomes -6. After this m lies in [0.5, 4).
  int r = e % 3;
  if (r < 0) r += 3;
  m = std::ldexp(m, r);
  e -= r;
  // A straight line gives the first guess, then a fixed number of Newton steps refines it with no
  // convergence test. For 27, frexp gives 0.84375 and 5, the split makes m = 3.375 and e = 3, the
  // guess is 1.47375, y settles at 1.5 and the root is 1.5 * 2 = 3.
  double y = 0.63 + 0.25 * m;
  for (int i = 0; i < 6; ++i) y = y - (y * y * y - m) / (3.0 * y * y);
  // Algebraically the same Newton step, written as a small correction added to y. It rounds
  // differently, so rearranging it could change the last bit that the tests compare.
  y = y + (m / (y * y) - y) / 3.0;
  // The division is exact because e is a multiple of 3. Even the smallest subnormal, 2^-1074, has
  // a root near 2^-358, so this ldexp does not round.
  const double root = std::ldexp(y, e / 3);
  return x < 0 ? -root : root;
}

// Comparing bytes tells 0.0 from -0.0 and lets a NaN match itself, neither of which == does.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Maths, CubeRootsBitForBitAsByFrexpInEveryBinade) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values = {0.0, -0.0, inf, -inf, nan, std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), 0.008856, 1.0};
  seeded::Rng rng(20261226);
  // Every exponent, the subnormals' included, both signs, the ends of each
  // binade and random mantissas.
  for (int e = -1074; e <= 1023; ++e)
    for (int i = 0; i < 24; ++i) {
      // Index 0 is the low end of the binade, index 1 the last double below its high end, and the
      // rest are random between them.
      const double mantissa = i == 0 ? 1.0 : i == 1 ? std::nextafter(2.0, 0.0) : 1.0 + rng.next() / 4294967296.0;
      // Among the subnormals ldexp rounds to the bits that are left: 1.75 at e = -1074 becomes
      // 2^-1073.
      const double v = std::ldexp(mantissa, e);
      values.push_back(v);
      values.push_back(-v);
    }
  // The CIELAB range, densely.
  for (int i = 0; i < 200000; ++i) values.push_back(0.008 + 1.2 * (rng.next() / 4294967296.0));
  for (size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    const double want = cbrt_by_frexp(v);
    ASSERT_TRUE(same_bits(maths::cbrt(v), want)) << "cbrt(" << v << ")";
    // The list holds 300714 values, which 7 does not divide, so stepping by 7 takes every value
    // through lane 2 once, as the neighbour does for lane 1. A list length divisible by 7 would
    // leave most values out of lane 2.
    const std::array<double, 3> three = maths::cbrt3({v, values[(i + 1) % values.size()], values[(i * 7) % values.size()]});
    ASSERT_TRUE(same_bits(three[0], want)) << "cbrt3 lane 0 at " << v;
    ASSERT_TRUE(same_bits(three[1], cbrt_by_frexp(values[(i + 1) % values.size()]))) << "cbrt3 lane 1";
    ASSERT_TRUE(same_bits(three[2], cbrt_by_frexp(values[(i * 7) % values.size()]))) << "cbrt3 lane 2";
  }
  // Twelve at a time, a short last group, and in place.
  for (size_t n : {values.size(), size_t{1}, size_t{13}, size_t{24}}) {
    // The in-place run works on a copy, since `values` is read again as the reference and for the
    // next n.
    std::vector<double> out(n), in_place(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
    maths::cbrt_each(values.data(), out.data(), n);
    maths::cbrt_each(in_place.data(), in_place.data(), n);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(same_bits(out[i], cbrt_by_frexp(values[i]))) << "cbrt_each of " << n << " at " << values[i];
      // `out` has just been held to the oracle, so matching it is enough here.
      ASSERT_TRUE(same_bits(in_place[i], out[i])) << "cbrt_each in place, " << n << " at " << values[i];
    }
  }
}

// These results must be exact, with no allowance in ulps.
TEST(Maths, SpecialValues) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double pi = std::numbers::pi;
  struct Value {
    const char *what;
    double got, want;
  };
  const Value values[] = {
      {"exp(0)", maths::exp(0), 1},
      {"exp(-1000)", maths::exp(-1000), 0},
      {"exp(1000)", maths::exp(1000), inf},
      {"log(1)", maths::log(1), 0},
      {"log(0)", maths::log(0), -inf},
      {"pow(0, 2.4)", maths::pow(0, 2.4), 0},
      {"pow(1, 2.4)", maths::pow(1, 2.4), 1},
      {"pow(0.5, 0)", maths::pow(0.5, 0), 1},
      {"cbrt(0)", maths::cbrt(0), 0},
      {"cbrt(27)", maths::cbrt(27), 3},
      {"cbrt(-8)", maths::cbrt(-8), -2},
      {"cbrt(1)", maths::cbrt(1), 1},
      {"atan2(0, 1)", maths::atan2(0, 1), 0},
      {"atan2(0, -1)", maths::atan2(0, -1), pi},
      {"atan2(-0, -1)", maths::atan2(-0.0, -1), -pi},
      {"atan2(1, 0)", maths::atan2(1, 0), pi / 2},
      {"atan2(-1, 0)", maths::atan2(-1, 0), -pi / 2},
      {"atan2(1, 1)", maths::atan2(1, 1), pi / 4},
      {"atan2(-1, -1)", maths::atan2(-1, -1), -3 * pi / 4},
      {"sin(0)", maths::sin(0), 0},
      {"cos(0)", maths::cos(0), 1},
  };
  // EXPECT_EQ takes -0.0 for 0 and never accepts a NaN, so signed zeros and NaN results are
  // checked separately below.
  for (const Value &v : values) EXPECT_EQ(v.got, v.want) << v.what;
  EXPECT_TRUE(std::signbit(maths::atan2(-0.0, 1))) << "atan2(-0, 1) is -0";
  EXPECT_TRUE(std::signbit(maths::sin(-0.0))) << "sin(-0) is -0";
  EXPECT_TRUE(std::isnan(maths::exp(nan)));
  EXPECT_TRUE(std::isnan(maths::log(-1)));
  EXPECT_TRUE(std::isnan(maths::pow(-1, 2.4)));
  EXPECT_TRUE(std::isnan(maths::atan2(nan, 1)));
  EXPECT_TRUE(std::isnan(maths::sin(inf)));
}

}  // namespace
