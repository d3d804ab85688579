// The picture conversion core: its colour science against published data,
// the placing and resampling of pictures, and the search on screens whose
// exact answer is known.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compress/encode.h"
#include "hires/layout.h"
#include "hires/render.h"
#include "picture/blur.h"
#include "image/decode.h"
#include "picture/budget.h"
#include "picture/cell.h"
#include "picture/colour.h"
#include "picture/fit.h"
#include "picture/passes.h"
#include "picture/polish.h"
#include "picture/quality.h"
#include "picture/search.h"
#include "picture/state.h"
#include "tools/rng.h"

namespace {

using picture::Image;
using picture::Placement;
using picture::Raster;
using picture::Shape;

struct PublishedPair {
  int number;
  picture::Lab x, y;
  double expected;
};

// The CIEDE2000 test pairs of Sharma, Wu and Dalal (tests/data).
std::vector<PublishedPair> published_pairs() {
  std::ifstream in(KLIMP_SOURCE_DIR "/tests/data/ciede2000-pairs.tsv");
  if (!in) ADD_FAILURE() << "tests/data/ciede2000-pairs.tsv";
  std::vector<PublishedPair> pairs;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("pair", 0) == 0) continue;
    std::istringstream row(line);
    PublishedPair p{};
    if (!(row >> p.number >> p.x.L >> p.x.a >> p.x.b >> p.y.L >> p.y.a >> p.y.b >> p.expected))
      ADD_FAILURE() << line;
    else
      pairs.push_back(p);
  }
  return pairs;
}

TEST(Colour, Ciede2000MatchesThePublishedPairs) {
  const std::vector<PublishedPair> pairs = published_pairs();
  for (const PublishedPair &p : pairs) {
    EXPECT_NEAR(picture::ciede2000(p.x, p.y), p.expected, 5e-5) << "pair " << p.number;
    // The difference is symmetric.
    EXPECT_NEAR(picture::ciede2000(p.y, p.x), p.expected, 5e-5) << "pair " << p.number << " swapped";
  }
  EXPECT_EQ(pairs.size(), 34u);
}

// The single-precision CIEDE2000 against the double one, as colour.h states
// its contract: within 2e-3, and for hues within 0.001 degrees of opposite
// (where CIEDE2000 jumps) within 2e-3 of the value on one side of the jump.
constexpr double FAST_TOLERANCE = 2e-3;

double degrees_from_opposite(const picture::Lab &x, const picture::Lab &y) {
  const double turn = std::atan2(x.a * y.b - x.b * y.a, x.a * y.a + x.b * y.b);
  return 180 - std::fabs(turn) * 180 / std::numbers::pi;
}

picture::Lab turned(const picture::Lab &lab, double degrees) {
  const double c = std::cos(degrees * std::numbers::pi / 180), s = std::sin(degrees * std::numbers::pi / 180);
  return {lab.L, lab.a * c - lab.b * s, lab.a * s + lab.b * c};
}

testing::AssertionResult within_contract(const picture::Lab &target, const picture::Rgb &candidate, float fast) {
  const picture::Lab lab = picture::lab_of_linear(candidate.r, candidate.g, candidate.b);
  const double reference = picture::ciede2000(target, lab);
  if (std::fabs(fast - reference) <= FAST_TOLERANCE) return testing::AssertionSuccess();
  if (degrees_from_opposite(target, lab) < 1e-3)
    for (double side : {-1e-5, 1e-5})
      if (std::fabs(fast - picture::ciede2000(turned(target, side), lab)) <= FAST_TOLERANCE)
        return testing::AssertionSuccess();
  return testing::AssertionFailure() << "fast " << fast << ", double " << reference << " for target Lab (" << target.L
                                     << ", " << target.a << ", " << target.b << ") and candidate (" << candidate.r
                                     << ", " << candidate.g << ", " << candidate.b << ")";
}

// Linear sRGB whose Lab is the given one, by Newton's method on lab_of_linear
// (the test keeps no second copy of the matrix).
picture::Rgb linear_of_lab(const picture::Lab &want) {
  double c[3] = {0.5, 0.5, 0.5};
  auto det = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  for (int step = 0; step < 30; ++step) {
    const picture::Lab got = picture::lab_of_linear(c[0], c[1], c[2]);
    const double miss[3] = {want.L - got.L, want.a - got.a, want.b - got.b};
    double jacobian[3][3];
    for (int j = 0; j < 3; ++j) {
      double d[3] = {c[0], c[1], c[2]};
      d[j] += 1e-7;
      const picture::Lab l = picture::lab_of_linear(d[0], d[1], d[2]);
      jacobian[0][j] = (l.L - got.L) / 1e-7;
      jacobian[1][j] = (l.a - got.a) / 1e-7;
      jacobian[2][j] = (l.b - got.b) / 1e-7;
    }
    double step_to[3];
    for (int j = 0; j < 3; ++j) {  // Cramer's rule
      double m[3][3];
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) m[r][k] = k == j ? miss[r] : jacobian[r][k];
      step_to[j] = det(m) / det(jacobian);
    }
    for (int j = 0; j < 3; ++j) c[j] += step_to[j];
  }
  return {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
}

TEST(ColourFast, MatchesTheDoubleFormOnThePublishedPairs) {
  // Each pair both ways round: one colour prepared from its Lab as the
  // target, the other as the candidate in linear sRGB (some components lie
  // outside [0, 1]: these Lab colours are not all within sRGB).
  for (const PublishedPair &p : published_pairs())
    for (const auto &[target, candidate] : {std::pair{p.x, p.y}, std::pair{p.y, p.x}}) {
      const picture::Rgb rgb = linear_of_lab(candidate);
      const picture::Lab back = picture::lab_of_linear(rgb.r, rgb.g, rgb.b);
      ASSERT_NEAR(back.L, candidate.L, 1e-4) << "pair " << p.number;
      ASSERT_NEAR(back.a, candidate.a, 1e-4) << "pair " << p.number;
      ASSERT_NEAR(back.b, candidate.b, 1e-4) << "pair " << p.number;
      EXPECT_TRUE(
          within_contract(target, rgb, picture::ciede2000_fast(picture::prepare_target(target), rgb.r, rgb.g, rgb.b)))
          << "pair " << p.number;
    }
}

// Kinds of colour for the random pairs: dark areas matter most, and greys and
// near-greys are where CIEDE2000 is steepest.
float unit(seeded::Rng &rng) { return static_cast<float>(rng.next() >> 8) / 16777216.0f; }

const struct {
  const char *name;
  picture::Rgb (*draw)(seeded::Rng &);
} COLOUR_KINDS[] = {
    {"any",
     [](seeded::Rng &r) {
       return picture::Rgb{unit(r), unit(r), unit(r)};
     }},
    {"dark",
     [](seeded::Rng &r) {
       const float x = unit(r), y = unit(r), z = unit(r);
       return picture::Rgb{x * x * x, y * y * y, z * z * z};
     }},
    {"below the knee",
     [](seeded::Rng &r) {
       const float x = unit(r), y = unit(r), z = unit(r);
       return picture::Rgb{0.01f * x * x, 0.01f * y * y, 0.01f * z * z};
     }},
    {"around the knee",
     [](seeded::Rng &r) {
       return picture::Rgb{0.004f + 0.012f * unit(r), 0.004f + 0.012f * unit(r), 0.004f + 0.012f * unit(r)};
     }},
    {"grey",
     [](seeded::Rng &r) {
       const float v = unit(r);
       return picture::Rgb{v, v, v};
     }},
    {"dark grey",
     [](seeded::Rng &r) {
       const float v = unit(r);
       return picture::Rgb{v * v * v, v * v * v, v * v * v};
     }},
    {"near grey",
     [](seeded::Rng &r) {
       const float v = unit(r), off = std::pow(10.0f, -7 + 5 * unit(r));
       return picture::Rgb{v, v * (1 + off * (unit(r) - 0.5f)), v * (1 + off * (unit(r) - 0.5f))};
     }},
    {"out of [0, 1]",
     [](seeded::Rng &r) {
       return picture::Rgb{-0.5f + 2 * unit(r), -0.5f + 2 * unit(r), -0.5f + 2 * unit(r)};
     }},
};

TEST(ColourFast, MatchesTheDoubleFormOnRandomPairs) {
  // Every kind of target against every kind of candidate, and each target
  // against itself; four candidates a call, each checked against the
  // one-candidate call too.
  seeded::Rng rng(2000);
  for (const auto &target_kind : COLOUR_KINDS)
    for (const auto &candidate_kind : COLOUR_KINDS) {
      SCOPED_TRACE(std::string(target_kind.name) + " target, " + candidate_kind.name + " candidates");
      int failures = 0;
      for (int round = 0; round < 1200 && failures < 5; ++round) {
        const picture::Rgb t = target_kind.draw(rng);
        const picture::Lab target = picture::lab_of_linear(t.r, t.g, t.b);
        const picture::PreparedLab prepared = picture::prepare_target(target);
        const std::array<picture::Rgb, 4> four = {t, candidate_kind.draw(rng), candidate_kind.draw(rng),
                                                  candidate_kind.draw(rng)};
        const std::array<float, 4> fast = picture::ciede2000_fast(prepared, four);
        for (size_t i = 0; i < 4; ++i) {
          const testing::AssertionResult good = within_contract(target, four[i], fast[i]);
          EXPECT_TRUE(good);
          EXPECT_EQ(fast[i], picture::ciede2000_fast(prepared, four[i].r, four[i].g, four[i].b));
          failures += !good;
        }
      }
    }
}

TEST(ColourFast, EveryWidthGivesWhatEachPairGivesAlone) {
  // Lanes must not leak into one another, and four lanes, eight (AVX2 where
  // the processor has it), sixteen (AVX-512) and one pair alone must give
  // the same bits: sixteen targets of different kinds, each with a
  // candidate of yet another kind, and eight candidates against one target.
  seeded::Rng rng(2001);
  const size_t kinds = std::size(COLOUR_KINDS);
  std::vector<picture::Lanes> widths = {picture::Lanes::best, picture::Lanes::four};
  for (const picture::Lanes wide : {picture::Lanes::eight, picture::Lanes::sixteen})
    if (picture::lanes_available(wide)) widths.push_back(wide);
  for (int round = 0; round < 2000; ++round) {
    std::array<picture::PreparedLab, 16> prepared;
    std::array<const picture::PreparedLab *, 16> all;
    std::array<picture::Rgb, 16> every;
    for (size_t k = 0; k < 16; ++k) {
      prepared[k] = picture::prepare_target(COLOUR_KINDS[(static_cast<size_t>(round) + k) % kinds].draw(rng));
      all[k] = &prepared[k];
      every[k] = COLOUR_KINDS[(static_cast<size_t>(round) + 2 * k + 1) % kinds].draw(rng);
    }
    std::array<const picture::PreparedLab *, 8> targets;
    std::array<picture::Rgb, 8> candidates;
    for (size_t k = 0; k < 8; ++k) targets[k] = all[k], candidates[k] = every[k];
    for (size_t half = 0; half < 8; half += 4) {
      const std::array<const picture::PreparedLab *, 4> t = {targets[half], targets[half + 1], targets[half + 2],
                                                             targets[half + 3]};
      const std::array<picture::Rgb, 4> c = {candidates[half], candidates[half + 1], candidates[half + 2],
                                             candidates[half + 3]};
      const std::array<float, 4> four = picture::ciede2000_fast(t, c);
      for (size_t k = 0; k < 4; ++k)
        ASSERT_EQ(four[k], picture::ciede2000_fast(prepared[half + k], c[k].r, c[k].g, c[k].b)) << "round " << round;
    }
    for (const picture::Lanes lanes : widths) {
      const std::array<float, 16> sixteen = picture::ciede2000_fast(all, every, lanes);
      for (size_t k = 0; k < 16; ++k) {
        const picture::Rgb &c = every[k];
        ASSERT_EQ(sixteen[k], picture::ciede2000_fast(prepared[k], c.r, c.g, c.b))
            << "round " << round << " lane " << k << " of sixteen, width " << static_cast<int>(lanes);
      }
      const std::array<float, 8> pairs = picture::ciede2000_fast(targets, candidates, lanes);
      const std::array<float, 8> one_target = picture::ciede2000_fast(prepared[0], candidates, lanes);
      for (size_t k = 0; k < 8; ++k) {
        const picture::Rgb &c = candidates[k];
        ASSERT_EQ(pairs[k], picture::ciede2000_fast(prepared[k], c.r, c.g, c.b))
            << "round " << round << " lane " << k << " width " << static_cast<int>(lanes);
        ASSERT_EQ(one_target[k], picture::ciede2000_fast(prepared[0], c.r, c.g, c.b))
            << "round " << round << " lane " << k << " width " << static_cast<int>(lanes);
      }
    }
  }
}

TEST(ColourFast, EdgeCases) {
  const picture::Rgb corners[] = {{0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0},         {0, 0, 1},
                                  {0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {0.5f, 0.5f, 0.5f}};
  // The corners of the colour cube and mid grey, against each other and
  // against themselves (identical colours: the double form gives 0).
  for (const picture::Rgb &t : corners)
    for (const picture::Rgb &c : corners) {
      const picture::Lab target = picture::lab_of_linear(t.r, t.g, t.b);
      const float fast = picture::ciede2000_fast(picture::prepare_target(t), c.r, c.g, c.b);
      EXPECT_TRUE(within_contract(target, c, fast));
    }
  // Identical colours, dark ones and ones at the knee of the CIELAB function
  // among them, come out at about the rounding of their Lab in float.
  const picture::Rgb same[] = {
      {0, 0, 0},          {1, 1, 1},          {0.2f, 0.2f, 0.2f},     {0.0088f, 0.0089f, 0.0090f},
      {0.001f, 0, 0.02f}, {0.9f, 0.1f, 0.3f}, {0.03f, 0.01f, 0.004f}, {1, 0, 0}};
  for (const picture::Rgb &c : same)
    EXPECT_LT(picture::ciede2000_fast(picture::prepare_target(c), c.r, c.g, c.b), 1e-4)
        << c.r << " " << c.g << " " << c.b;
  // Exactly opposite hues, from saturated to pale and dark: CIEDE2000 jumps
  // there, and either side's value will do.
  const picture::Rgb opposite[] = {{0.9f, 0.05f, 0.1f}, {0.05f, 0.1f, 0.9f},   {0.2f, 0.6f, 0.1f},
                                   {0.5f, 0.45f, 0.4f}, {0.02f, 0.01f, 0.05f}, {0.7f, 0.7f, 0.1f}};
  for (const picture::Rgb &c : opposite)
    for (double scale : {0.3, 1.0, 2.0}) {
      const picture::Lab lab = picture::lab_of_linear(c.r, c.g, c.b);
      const picture::Lab target = {100 - lab.L, -scale * lab.a, -scale * lab.b};
      EXPECT_TRUE(within_contract(target, c, picture::ciede2000_fast(picture::prepare_target(target), c.r, c.g, c.b)));
    }
}

TEST(Colour, Ciede2000InLanesIsEachPairBitForBit) {
  // The figure's lanes against the one-pair form: the published pairs both
  // ways, the zeros and signs where the hue angle and the mean hue take
  // their special sides, opposite hues, colours of every kind of the search,
  // and what no picture gives (infinities, NaN) to show the lanes do not
  // mix. Each run starts one pair later, so every pair passes through every
  // lane and the short last block.
  std::vector<picture::Lab> x, y;
  auto add = [&](picture::Lab a, picture::Lab b) {
    x.push_back(a), y.push_back(b);
    x.push_back(b), y.push_back(a);
  };
  for (const PublishedPair &p : published_pairs()) add(p.x, p.y);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<picture::Lab> special = {
      {0, 0, 0},      {50, 0, 0},       {50, -0.0, 0},  {50, 0, -0.0},   {50, -0.0, -0.0}, {50, -10, 0},
      {50, -10, -0.0}, {50, 0, 10},     {50, 0, -10},   {50, 10, 10},    {50, -10, -10},   {50, 1e-300, 0},
      {100, 0, 0},    {-5, 3, -4},      {50, 200, -300}, {50, 1e150, 1e150}, {inf, 0, 0},  {50, inf, 1},
      {50, nan, 1},   {nan, nan, nan},  {50, 3, 1e-9},  {50, -3, -1e-9}, {50, 3, -1e-9},   {50, -3, 1e-9}};
  for (const picture::Lab &a : special)
    for (const picture::Lab &b : special) x.push_back(a), y.push_back(b);
  seeded::Rng rng(2000);
  const size_t kinds = std::size(COLOUR_KINDS);
  for (size_t i = 0; i < 4000; ++i) {
    const picture::Rgb c = COLOUR_KINDS[i % kinds].draw(rng), d = COLOUR_KINDS[(i / kinds) % kinds].draw(rng);
    const picture::Lab a = picture::lab_of_linear(c.r, c.g, c.b), b = picture::lab_of_linear(d.r, d.g, d.b);
    add(a, b);
    add(a, {a.L + 1, -a.a, -a.b});  // opposite hues
  }
  std::vector<double> expected(x.size());
  for (size_t i = 0; i < x.size(); ++i) expected[i] = picture::ciede2000(x[i], y[i]);
  for (const picture::Lanes lanes : {picture::Lanes::best, picture::Lanes::four, picture::Lanes::eight,
                                      picture::Lanes::sixteen})
    for (size_t start = 0; start < 9; ++start) {
      const size_t n = x.size() - start;
      std::vector<double> got(n);
      picture::ciede2000_each(x.data() + start, y.data() + start, got.data(), n, lanes);
      for (size_t i = 0; i < n; ++i) {
        const double e = expected[start + i];
        if (std::isnan(e))
          ASSERT_TRUE(std::isnan(got[i])) << "pair " << start + i;
        else
          ASSERT_EQ(std::memcmp(&got[i], &e, sizeof e), 0)
              << "pair " << start + i << ": " << got[i] << " for " << e << ", lanes " << static_cast<int>(lanes);
      }
    }
}

TEST(Colour, LabOfManyColoursIsLabOfEachBitForBit) {
  // Colours on both sides of the knee, outside the cube, grey, black, and
  // counts that leave a short last group.
  std::vector<picture::Rgb> colours = {{0, 0, 0}, {1, 1, 1}, {-0.5f, 0.2f, 1.5f}, {0.008f, 0.008f, 0.008f}, {1e-30f, 0, 0}};
  seeded::Rng rng(7);
  for (int i = 0; i < 999; ++i) {
    auto v = [&rng] { return -0.5f + 2.0f * static_cast<float>(rng.next() / 4294967296.0); };
    colours.push_back({v(), v(), v()});
  }
  for (size_t n : {colours.size(), size_t{1}, size_t{6}}) {
    std::vector<picture::Lab> many(n);
    picture::labs_of_linear(colours.data(), many.data(), n);
    for (size_t i = 0; i < n; ++i) {
      const picture::Lab one = picture::lab_of_linear(colours[i].r, colours[i].g, colours[i].b);
      ASSERT_EQ(std::memcmp(&one, &many[i], sizeof one), 0) << "colour " << i << " of " << n;
    }
  }
}

TEST(Colour, LabOfTheOricColours) {
  const picture::Lab white = picture::lab_of_linear(1, 1, 1), black = picture::lab_of_linear(0, 0, 0);
  EXPECT_NEAR(white.L, 100, 1e-9);
  EXPECT_NEAR(white.a, 0, 1e-9);
  EXPECT_NEAR(white.b, 0, 1e-9);
  EXPECT_NEAR(black.L, 0, 1e-9);
  // sRGB red with the D65 white, as the standard tables give it.
  const picture::Lab red = picture::lab_of_linear(1, 0, 0);
  EXPECT_NEAR(red.L, 53.24, 0.01);
  EXPECT_NEAR(red.a, 80.09, 0.01);
  EXPECT_NEAR(red.b, 67.20, 0.01);
  // The 8-bit table is exact at both ends and turns back into its codes.
  EXPECT_EQ(picture::linear_of_code(0), 0.0f);
  EXPECT_EQ(picture::linear_of_code(255), 1.0f);
  for (int code = 0; code < 256; ++code)
    EXPECT_EQ(picture::code_of_linear(picture::linear_of_code(static_cast<std::uint8_t>(code))), code);
  EXPECT_NEAR(picture::linear_of_code(128), 0.2158605, 1e-6);
}

TEST(Blur, KeepsFlatPicturesFlatAndSpreadsAPoint) {
  Image flat(240, 200);
  for (auto &p : flat.pixels) p = {0.25f, 0.5f, 0.75f};
  const Image b = picture::blur(flat);
  for (const auto &p : b.pixels) {
    ASSERT_NEAR(p.r, 0.25f, 1e-6f);
    ASSERT_NEAR(p.b, 0.75f, 1e-6f);
  }
  // A point in the middle: the 2-D Gaussian of sigma 1 cut at 3, which
  // gives its centre 1 / (sum of exp(-d^2/2), |d| <= 3)^2.
  Image point(240, 200);
  point.at(100, 100) = {1, 1, 1};
  const Image spread = picture::blur(point);
  double z = 0;
  for (int d = -3; d <= 3; ++d) z += std::exp(-0.5 * d * d);
  EXPECT_NEAR(spread.at(100, 100).r, 1 / (z * z), 1e-6);
  EXPECT_NEAR(spread.at(101, 100).r, std::exp(-0.5) / (z * z), 1e-6);
  EXPECT_EQ(spread.at(104, 100).r, 0.0f);
  double total = 0;
  for (const auto &p : spread.pixels) total += p.g;
  EXPECT_NEAR(total, 1, 1e-5);
}

TEST(Blur, IsTheWeightedSumOfEachAxisBitForBit) {
  // The oracle keeps its own copy of the order of the sums: across, then
  // down, each tap inside the picture in turn from the lowest position.
  // Sizes shorter than the seven taps, just as long, and longer, so that
  // every position lies near an edge, in the middle, or both.
  seeded::Rng rng(11);
  for (auto [w, h] : {std::pair{1, 1}, {3, 5}, {7, 7}, {8, 2}, {13, 9}, {2, 16}}) {
    Image in(w, h);
    for (auto &p : in.pixels)
      p = {static_cast<float>(rng.next() / 4294967296.0), -0.5f + static_cast<float>(rng.next() / 4294967296.0),
           2.0f * static_cast<float>(rng.next() / 4294967296.0)};
    auto axis = [](const Image &from, bool across) {
      Image to(from.width, from.height);
      const int length = across ? from.width : from.height;
      for (int y = 0; y < from.height; ++y)
        for (int x = 0; x < from.width; ++x) {
          const int at = across ? x : y;
          picture::Rgb s;
          for (int j = at - picture::BLUR_RADIUS; j <= at + picture::BLUR_RADIUS; ++j) {
            if (j < 0 || j >= length) continue;
            const float k = picture::blur_weight(at, j, length);
            const picture::Rgb &p = across ? from.at(j, y) : from.at(x, j);
            s.r += k * p.r;
            s.g += k * p.g;
            s.b += k * p.b;
          }
          to.at(x, y) = s;
        }
      return to;
    };
    const Image expected = axis(axis(in, true), false);
    const Image got = picture::blur(in);
    ASSERT_EQ(got.pixels.size(), expected.pixels.size());
    for (size_t i = 0; i < got.pixels.size(); ++i)
      ASSERT_EQ(std::memcmp(&got.pixels[i], &expected.pixels[i], sizeof got.pixels[i]), 0)
          << w << "x" << h << " pixel " << i;
  }
}

TEST(Quality, IsZeroForTheSamePictureAndGrowsWithTheDifference) {
  Image grey(240, 200), lighter(240, 200);
  for (auto &p : grey.pixels) p = {0.2f, 0.2f, 0.2f};
  for (auto &p : lighter.pixels) p = {0.3f, 0.3f, 0.3f};
  EXPECT_EQ(picture::quality(grey, grey), 0);
  // Flat pictures: the figure is the difference of their colours.
  const double expected = picture::ciede2000(picture::lab_of_linear(0.2, 0.2, 0.2), picture::lab_of_linear(0.3, 0.3, 0.3));
  EXPECT_NEAR(picture::quality(grey, lighter), expected, 1e-3);
}

// --- Placing --------------------------------------------------------------------

struct PlaceCase {
  int width, height;
  Shape shape;
  Placement expected;
  const char *why;
};

TEST(Place, FitFillAndStretchOnAnyShape) {
  const PlaceCase cases[] = {
      {320, 240, Shape::fit, {0, 0, 240, 200, 0, 0, 320, 240}, "4:3 fills the screen exactly"},
      {400, 200, Shape::fit, {0, 33, 240, 133, 0, 0, 400, 200}, "2:1 letterboxed top and bottom"},
      {200, 400, Shape::fit, {75, 0, 90, 200, 0, 0, 200, 400}, "portrait, black both sides"},
      {240, 200, Shape::fit, {12, 0, 216, 200, 0, 0, 240, 200}, "square pixels are narrower than the Oric's"},
      {1, 1, Shape::fit, {30, 0, 180, 200, 0, 0, 1, 1}, "a single pixel, as large as it goes"},
      {3, 1, Shape::fit, {0, 55, 240, 89, 0, 0, 3, 1}, "a tiny wide picture"},
      {1, 5000, Shape::fit, {119, 0, 1, 200, 0, 0, 1, 5000}, "never narrower than one pixel"},
      {400, 200, Shape::fill, {0, 0, 240, 200, 66.67, 0, 266.67, 200}, "2:1 cut at both sides"},
      {200, 400, Shape::fill, {0, 0, 240, 200, 0, 125, 200, 150}, "portrait cut at top and bottom"},
      {320, 240, Shape::fill, {0, 0, 240, 200, 0, 0, 320, 240}, "4:3 needs no cut"},
      {400, 200, Shape::stretch, {0, 0, 240, 200, 0, 0, 400, 200}, "stretch takes everything"},
  };
  for (const PlaceCase &c : cases) {
    const Placement p = picture::place(c.width, c.height, c.shape);
    EXPECT_EQ(p.x, c.expected.x) << c.why;
    EXPECT_EQ(p.y, c.expected.y) << c.why;
    EXPECT_EQ(p.width, c.expected.width) << c.why;
    EXPECT_EQ(p.height, c.expected.height) << c.why;
    EXPECT_NEAR(p.from_x, c.expected.from_x, 0.01) << c.why;
    EXPECT_NEAR(p.from_y, c.expected.from_y, 0.01) << c.why;
    EXPECT_NEAR(p.from_width, c.expected.from_width, 0.01) << c.why;
    EXPECT_NEAR(p.from_height, c.expected.from_height, 0.01) << c.why;
  }
}

Raster raster(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  Raster out;
  out.width = w;
  out.height = h;
  out.rgba.resize(static_cast<size_t>(w * h) * 4);
  for (size_t i = 0; i < out.rgba.size(); i += 4) {
    out.rgba[i] = r;
    out.rgba[i + 1] = g;
    out.rgba[i + 2] = b;
    out.rgba[i + 3] = a;
  }
  return out;
}

void set(Raster &r, int x, int y, std::uint8_t v) {
  std::uint8_t *p = &r.rgba[static_cast<size_t>((y * r.width + x) * 4)];
  p[0] = p[1] = p[2] = v;
}

// The width and height, on a 4:3 television, of what is lit in `image`.
void lit_extent(const Image &image, double &width, double &height) {
  int x0 = 240, x1 = -1, y0 = 200, y1 = -1;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 240; ++x)
      if (image.at(x, y).g > 0.5f) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  width = (x1 - x0 + 1) * picture::PIXEL_ASPECT;
  height = y1 - y0 + 1;
}

TEST(Resample, FitAndFillKeepARoundThingRound) {
  // A disc on pictures of several shapes: as wide as tall on the television.
  for (const auto &[w, h] : {std::pair{300, 300}, std::pair{600, 200}, std::pair{150, 450}}) {
    Raster r = raster(w, h, 0, 0, 0);
    const double radius = std::min(w, h) * 0.3;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0) < radius) set(r, x, y, 255);
    for (Shape shape : {Shape::fit, Shape::fill}) {
      const Image out = picture::resample(r, picture::place(w, h, shape));
      double width, height;
      lit_extent(out, width, height);
      EXPECT_NEAR(width / height, 1.0, 0.04) << w << "x" << h << (shape == Shape::fit ? " fit" : " fill");
    }
  }
}

TEST(Resample, ShrinksByAreaInLinearLight) {
  // Columns of black and white: shrunk by two, each screen pixel averages
  // one of each in light (0.5), not in code values (sRGB 128 is 0.216).
  Raster r = raster(480, 400, 0, 0, 0);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 480; x += 2) set(r, x, y, 255);
  const Image out = picture::resample(r, picture::place(480, 400, Shape::stretch));
  for (const auto &p : out.pixels) ASSERT_NEAR(p.r, 0.5f, 1e-6f);
  // Scale 1 takes every pixel as it is.
  Raster same = raster(240, 200, 0, 0, 0);
  for (int i = 0; i < 240 * 200; ++i) set(same, i % 240, i / 240, static_cast<std::uint8_t>(i * 7));
  const Image copy = picture::resample(same, picture::place(240, 200, Shape::stretch));
  for (int i = 0; i < 240 * 200; ++i)
    ASSERT_EQ(copy.pixels[static_cast<size_t>(i)].g, picture::linear_of_code(static_cast<std::uint8_t>(i * 7)));
}

TEST(Resample, EnlargesATinyPictureSmoothly) {
  // 2 x 1, black then white, stretched: a ramp between them, never
  // beyond 0-1, black at the left edge and white at the right.
  Raster r = raster(2, 1, 0, 0, 0);
  set(r, 1, 0, 255);
  const Image out = picture::resample(r, picture::place(2, 1, Shape::stretch));
  float previous = -1;
  for (int x = 0; x < 240; ++x) {
    const float v = out.at(x, 100).r;
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
    EXPECT_GE(v, previous - 1e-6f) << x;
    previous = v;
  }
  EXPECT_LT(out.at(0, 0).r, 0.05f);
  EXPECT_GT(out.at(239, 199).r, 0.95f);
  EXPECT_NEAR(out.at(120, 50).r, 0.5f, 0.05f);
}

TEST(Resample, CompositesAlphaOverBlack) {
  struct Case {
    std::uint8_t value, alpha;
    float expected;
  };
  for (const Case &c : {Case{255, 255, 1.0f}, Case{255, 0, 0.0f}, Case{255, 51, 0.2f}, Case{128, 128, 0.2158605f * 128 / 255}}) {
    const Raster r = raster(4, 4, c.value, c.value, c.value, c.alpha);
    const Image out = picture::resample(r, picture::place(4, 4, Shape::stretch));
    EXPECT_NEAR(out.at(100, 100).g, c.expected, 1e-5f) << int(c.value) << " at alpha " << int(c.alpha);
  }
}

TEST(Resample, TurnsByTheExifOrientation) {
  // A picture of 4 x 2 blocks of 40 pixels, one grey level per block, row by
  // row: 10, 20, ... 80. Each orientation shows a known block in the
  // top-left and top-right corners of the turned picture.
  struct Case {
    int orientation;
    int top_left, top_right;  // grey levels / 10
  };
  const Case cases[] = {{1, 1, 4}, {2, 4, 1}, {3, 8, 5}, {4, 5, 8}, {5, 1, 5}, {6, 5, 1}, {7, 8, 4}, {8, 4, 8}};
  for (const Case &c : cases) {
    Raster r = raster(160, 80, 0, 0, 0);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 160; ++x) set(r, x, y, static_cast<std::uint8_t>(10 * (y / 40 * 4 + x / 40 + 1)));
    r.orientation = c.orientation;
    EXPECT_EQ(picture::turned_width(r), c.orientation >= 5 ? 80 : 160);
    const Image out =
        picture::resample(r, picture::place(picture::turned_width(r), picture::turned_height(r), Shape::stretch));
    EXPECT_EQ(picture::code_of_linear(out.at(0, 0).g), 10 * c.top_left) << "orientation " << c.orientation;
    EXPECT_EQ(picture::code_of_linear(out.at(239, 0).g), 10 * c.top_right) << "orientation " << c.orientation;
  }
}

TEST(Resample, ReducedFirstOnlyWhileTheShownPartStaysAtLeastTheScreen) {
  struct Case {
    int width, height, orientation;
    Shape shape;
    int divisor;
  };
  const Case cases[] = {
      {480, 400, 1, Shape::stretch, 2},    // exactly twice
      {479, 400, 1, Shape::stretch, 1},    // just under twice across
      {960, 399, 1, Shape::stretch, 1},    // just under twice down
      {3840, 3200, 1, Shape::stretch, 8},  // sixteen times: at most eight
      {1920, 800, 1, Shape::stretch, 4},   // the shorter way decides
      {800, 1920, 6, Shape::stretch, 4},   // turned: the stored axes against the turned screen
      {1000, 100, 1, Shape::fit, 2},       // fit: the part of the screen it covers
  };
  for (const Case &c : cases) {
    const Raster r{c.width, c.height, {}, c.orientation};  // the size alone
    const picture::Placement where = picture::place(picture::turned_width(r), picture::turned_height(r), c.shape);
    EXPECT_EQ(picture::reduction(c.width, c.height, c.orientation, where), c.divisor)
        << c.width << "x" << c.height << " orientation " << c.orientation;
  }
}

// --- The search --------------------------------------------------------------------

std::vector<std::uint8_t> screen_of(std::uint32_t seed) {
  // Random lines of pixel bytes, attributes and inverse video, the bytes a
  // screen may hold (search.h).
  std::vector<std::uint8_t> s(hires::PICTURE_BYTES);
  for (size_t i = 0; i < s.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = seed >> 8;
    std::uint8_t b;
    if (r % 7 == 0) b = static_cast<std::uint8_t>(((r >> 4) & 1 ? 16 : 0) + ((r >> 5) & 7));
    else b = static_cast<std::uint8_t>(0x40 | ((r >> 4) & 0x3F));
    if ((r >> 12) % 5 == 0) b |= 0x80;
    // Runs, so that a line is not all noise.
    if (i > 0 && (r >> 16) % 3 == 0) b = s[i - 1];
    s[i] = b;
  }
  return s;
}

bool same_render(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b) {
  return hires::render_screen(a.data()).rgb == hires::render_screen(b.data()).rgb;
}

TEST(Search, FindsTheExactScreenWhenThereIsOne) {
  // Screens of every kind of byte, shown as pictures: the search must find
  // a screen that shows each of them exactly, even the quickest search.
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    const std::vector<std::uint8_t> original = screen_of(seed);
    const Image target = picture::screen_image(original.data());
    const picture::Settings quick = picture::fast_settings(picture::Settings{});
    const std::vector<std::uint8_t> found = picture::convert(target, quick);
    EXPECT_TRUE(same_render(found, original)) << "seed " << seed;
    EXPECT_EQ(picture::quality(target, picture::screen_image(found.data())), 0) << "seed " << seed;
  }
}

TEST(Search, KeepsToTheBytesOfItsMode) {
  // A colourful picture: gradients in all three channels.
  Image target(240, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 240; ++x) target.at(x, y) = {x / 240.0f, y / 200.0f, ((x + y) % 97) / 97.0f};
  picture::Settings s = picture::fast_settings(picture::Settings{});
  const std::vector<std::uint8_t> colour = picture::convert(target, s);
  int attributes = 0, inverted = 0;
  for (std::uint8_t b : colour) {
    const bool attribute = hires::is_attribute(b);
    attributes += attribute;
    inverted += (b & 0x80) != 0;
    const int v = b & 0x7F;
    EXPECT_TRUE(attribute ? (v < 8 || (v >= 16 && v < 24)) : v >= 0x40) << int(b);
  }
  EXPECT_GT(attributes, 100);
  EXPECT_GT(inverted, 0);

  s.mode = picture::Mode::mono;
  for (std::uint8_t b : picture::convert(target, s)) ASSERT_TRUE(b >= 0x40 && b <= 0x7F) << int(b);

  s.mode = picture::Mode::alternate;
  s.inks[0] = 3;
  s.inks[1] = 6;
  const std::vector<std::uint8_t> alt = picture::convert(target, s);
  for (int y = 0; y < 200; ++y) {
    ASSERT_EQ(alt[static_cast<size_t>(y * 40)], y % 2 ? 6 : 3) << "line " << y;
    for (int c = 1; c < 40; ++c) ASSERT_TRUE(alt[static_cast<size_t>(y * 40 + c)] >= 0x40 && alt[static_cast<size_t>(y * 40 + c)] <= 0x7F);
  }
}

TEST(Search, CellsShowWhatTheRendererDraws) {
  // Every byte in every ink and paper state, as the search sees the cell
  // and the state after it, against the renderer's picture of a line that
  // sets the state with two attributes, then shows the byte, then a probe
  // byte whose pixels show the ink and paper left after it. One screen per
  // byte, one state per line.
  constexpr std::uint8_t PROBE = 0x40 | 0x15;  // paper, ink, paper, ink, ...
  auto colour_at = [](const hires::Picture &p, int x, int y) {
    const std::uint8_t *px = &p.rgb[static_cast<size_t>((y * p.width + x) * 3)];
    for (int c = 0; c < 8; ++c)
      if (px[0] == hires::PALETTE[c][0] && px[1] == hires::PALETTE[c][1] && px[2] == hires::PALETTE[c][2]) return c;
    return -1;
  };
  for (int b = 0; b < 256; ++b) {
    std::vector<std::uint8_t> screen(hires::PICTURE_BYTES, 0x40);
    for (int state = 0; state < picture::detail::STATES; ++state) {
      std::uint8_t *line = &screen[static_cast<size_t>(state * hires::BYTES_PER_LINE)];
      line[0] = static_cast<std::uint8_t>(state >> 3);
      line[1] = static_cast<std::uint8_t>(16 + (state & 7));
      line[2] = static_cast<std::uint8_t>(b);
      line[3] = PROBE;
    }
    const hires::Picture drawn = hires::render_screen(screen.data());
    for (int state = 0; state < picture::detail::STATES; ++state) {
      std::uint8_t shown[picture::detail::CELL], probe[picture::detail::CELL];
      const int after = picture::detail::apply_byte(static_cast<std::uint8_t>(b), state, shown);
      picture::detail::apply_byte(PROBE, after, probe);
      for (int k = 0; k < picture::detail::CELL; ++k) {
        ASSERT_EQ(shown[k], colour_at(drawn, 12 + k, state)) << "byte " << b << " state " << state << " pixel " << k;
        ASSERT_EQ(probe[k], colour_at(drawn, 18 + k, state)) << "byte " << b << " state " << state << " after it";
      }
    }
  }
}

namespace {

// rocket.jpg (tests/pictures), fitted to the screen as klimp-pic fits it; an
// empty image when it cannot be read.
Image fitted_rocket() {
  picture::Raster raster;
  const std::string why = image::read_file(KLIMP_SOURCE_DIR "/tests/pictures/rocket.jpg", raster);
  if (!why.empty()) {
    ADD_FAILURE() << "rocket.jpg: " << why;
    return Image(0, 0);
  }
  const Placement where =
      picture::place(picture::turned_width(raster), picture::turned_height(raster), Shape::fit);
  return picture::resample(raster, where);
}

}  // namespace

TEST(Search, FigureOfADarkPhotograph) {
  // Dark pictures show faults of the search's colours most: a cell shown in
  // the wrong colour costs most where lightness changes fastest. rocket.jpg
  // (tests/pictures) scores 8.74 today; a paper attribute drawn wrong in the
  // search's cells made it 10.3 while every other test passed.
  const Image target = fitted_rocket();
  ASSERT_EQ(target.width, 240);
  const double figure = picture::quality(target, picture::screen_image(picture::convert(target, {}).data()));
  EXPECT_LT(figure, 8.9);
}

TEST(Search, HandsTheFigureTheBlurredTargetItMade) {
  // The figure printed after a search takes the source's blurred CIELAB
  // from the search instead of making it again: the two must be the same
  // values bit for bit, or the figure printed would drift from quality().
  Image target(240, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 240; ++x)
      target.at(x, y) = {static_cast<float>((x * 7 + y) % 240) / 239, static_cast<float>((x ^ y) & 63) / 63,
                         0.5f + 0.5f * std::sin(x / 5.0f + y / 7.0f)};
  std::vector<picture::Lab> handed;
  const std::vector<std::uint8_t> screen =
      picture::convert(target, picture::fast_settings(picture::Settings{}), nullptr, &handed);
  const std::vector<picture::Lab> own = picture::lab_pixels(picture::blur(target));
  ASSERT_EQ(handed.size(), own.size());
  for (size_t i = 0; i < own.size(); ++i) {
    ASSERT_EQ(std::memcmp(&handed[i], &own[i], sizeof own[i]), 0) << "pixel " << i;
  }
  const Image shown = picture::screen_image(screen.data());
  EXPECT_EQ(picture::quality_of(handed, shown), picture::quality(target, shown));
}

TEST(Search, MorePassesDoBetter) {
  Image target(240, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 240; ++x) {
      const float d = std::hypot(x - 120.0f, y - 100.0f) / 160;
      target.at(x, y) = {0.8f * (1 - d), 0.4f * d, 0.3f + 0.3f * std::sin(x / 9.0f)};
    }
  picture::Settings quick = picture::fast_settings(picture::Settings{});
  quick.passes = 0;
  picture::Settings full;
  const double rough = picture::quality(target, picture::screen_image(picture::convert(target, quick).data()));
  const double fine = picture::quality(target, picture::screen_image(picture::convert(target, full).data()));
  EXPECT_LT(fine, rough * 0.9) << rough << " then " << fine;
}

TEST(Search, ReusedMeasuresGiveTheScreensOfAFullMeasure) {
  // The improving passes and the polish pass over lines and cells whose
  // inputs have not moved since they were last measured. An input missed
  // there leaves a stale measure, and another screen than a search that
  // measures everything again: a dark photograph (many changes in every
  // pass), and a drawn picture in each mode, with and without the rate.
  const Image photograph = fitted_rocket();
  ASSERT_EQ(photograph.width, 240);
  Image drawn(240, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 240; ++x) {
      const float d = std::hypot(x - 120.0f, y - 100.0f) / 160;
      // Flat shapes over the top half (lines that settle early), shades below.
      if (y < 100)
        drawn.at(x, y) = d < 0.4f ? picture::Rgb{0.9f, 0.1f, 0.1f} : (x / 40) % 2 ? picture::Rgb{1, 1, 0} : picture::Rgb{0, 0, 0.8f};
      else
        drawn.at(x, y) = {0.8f * (1 - d), 0.4f * d, (x / 20 + y / 25) % 2 ? 0.9f : 0.3f + 0.3f * std::sin(x / 9.0f)};
    }
  struct Case {
    const char *name;
    const Image *target;
    picture::Mode mode;
    double rate;
  };
  const Case cases[] = {
      {"photograph", &photograph, picture::Mode::colour, picture::Settings{}.rate},
      {"drawn, no rate", &drawn, picture::Mode::colour, 0},
      {"drawn, mono", &drawn, picture::Mode::mono, picture::Settings{}.rate},
      {"drawn, alternate", &drawn, picture::Mode::alternate, picture::Settings{}.rate},
  };
  for (const Case &c : cases) {
    picture::Settings s;
    s.mode = c.mode;
    s.rate = c.rate;
    s.inks[0] = 3;
    s.inks[1] = 6;
    auto search = [&](bool reuse) {
      auto st = std::make_unique<picture::detail::SearchState>(*c.target, s);
      st->reuse = reuse;
      picture::detail::first_pass(*st);
      picture::detail::improve(*st);
      picture::detail::polish(*st);
      return st->screen;
    };
    EXPECT_EQ(search(true), search(false)) << c.name;
  }
}

TEST(Budget, SizesComeFromKlimpsEncoderAndBudgetsHold) {
  // klimp_size is code_screen's record size.
  const std::vector<std::uint8_t> s = screen_of(7);
  unsigned char out[klimp::ENCODED_CAPACITY];
  const klimp::ScreenCode code = klimp::code_screen(s.data(), 8000, 0xA000, 0xBF3F, out);
  ASSERT_EQ(code.verdict, klimp::NotCompressed::no);
  EXPECT_EQ(picture::klimp_size(s).bytes, code.record_size);
  EXPECT_TRUE(picture::klimp_size(s).compressed);

  Image target(240, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 240; ++x) target.at(x, y) = {x / 240.0f, 0.5f, y / 200.0f};
  const picture::Settings quick = picture::fast_settings(picture::Settings{});
  const picture::Budgeted b = picture::convert_within(target, quick, 2000);
  EXPECT_TRUE(b.fits);
  EXPECT_LE(b.size.bytes, 2000);
  EXPECT_GT(b.size.bytes, 1500);  // no more detail given up than needed
  EXPECT_EQ(picture::klimp_size(b.screen).bytes, b.size.bytes);
  // One byte all over is the smallest screen: nothing fits a byte less.
  const std::vector<std::uint8_t> flat(8000, 0x40);
  const int least = picture::klimp_size(flat).bytes;
  EXPECT_LT(least, 200);
  const picture::Budgeted none = picture::convert_within(target, quick, least - 1);
  EXPECT_FALSE(none.fits);
  EXPECT_EQ(none.size.bytes, least);
}

}  // namespace
