// Code table selection: which run of free byte values becomes the codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "compress/codes.h"
#include "driver/screen_path.h"
#include "loader/routines.h"
#include "tests/support/screens.h"
#include "tests/support/state_fixture.h"
#include "tools/rng.h"

namespace {

using screens::range;

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct DicoCase {
  const char *what;
  std::vector<int> free_values;
  int start_value;
  int length;
  int plus128;
};

void PrintTo(const DicoCase &c, std::ostream *os) { *os << c.what; }

class DicoChoice : public testing::TestWithParam<DicoCase> {};

TEST_P(DicoChoice, PicksTheLongestDecodableRun) {
  const DicoCase &c = GetParam();
  klimp::RunState &s = statefix::load(0xA000, screens::all_values_except(c.free_values, false), 0xBF3F);
  statefix::choose_codes(s);
  EXPECT_EQ(s.dico_start_value, c.start_value);
  EXPECT_EQ(s.dico_length, c.length);
  EXPECT_EQ(s.plus128flag, c.plus128);
  EXPECT_EQ(s.dico[0], c.start_value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DicoChoice,
    testing::Values(DicoCase{"first run's own start value although 0 is used", range(32, 63), 32, 31, 0},
                    DicoCase{"longer run above", join({range(40, 49), range(200, 214)}), 200, 14, 0},
                    DicoCase{"+128 stretch from an odd position starts one later",
                             join({range(40, 44), range(100, 105), range(227, 232)}), 100, 10, 1},
                    DicoCase{"equal lengths: normal order wins",
                             join({{0}, range(40, 49), range(100, 104), range(228, 232)}), 40, 9, 0},
                    DicoCase{"one more +128 position wins",
                             join({{0}, range(40, 49), range(100, 105), range(228, 232)}), 100, 10, 1},
                    DicoCase{"v..w with partners: +128 run twice as long", join({range(40, 50), range(168, 178)}),
                             40, 21, 1},
                    DicoCase{"two equal normal runs: the lower wins", join({range(40, 45), range(200, 205)}), 40, 5, 0},
                    DicoCase{"runs stop at the forbidden values", range(16, 40), 32, 8, 0},
                    DicoCase{"single free value", {77}, 77, 0, 0},
                    DicoCase{"nothing free", {}, 0, 0, 0}),
    [](const testing::TestParamInfo<DicoCase> &info) { return "case" + std::to_string(info.index); });

TEST(Dico, PlusOrderTableInterleavesPartners) {
  klimp::RunState &s = statefix::load(0xA000, screens::all_values_except(join({range(40, 44), range(100, 105), range(227, 232)}), false),
                 0xBF3F);
  statefix::choose_codes(s);
  ASSERT_EQ(s.dico_start_pos, 200);
  const int expected[] = {100, 228, 101, 229, 102, 230, 103, 231, 104, 232, 105};
  for (int k = 0; k <= 10; ++k) EXPECT_EQ(s.dico[k], expected[k]) << "k=" << k;
  for (int k = 11; k < 256; ++k) EXPECT_EQ(s.dico[k], 0) << "k=" << k;
}

TEST(Dico, DetectionLines) {
  klimp::RunState &s = statefix::load(0xA000, screens::all_values_except(range(32, 63), false), 0xBF3F, "PIC");
  s.prognum = 7;
  std::string out = statefix::choose_codes(s);
  EXPECT_EQ(out, "---\n* File 7 \"PIC\": HIRES screen detected (208 bytes, #A000-#BF3F)\n"
                 "* Sequence start: 32 ($20)   Length: 032   +128 (y/n): n\n");
}

// Values anywhere in the data block count, the text lines included; no
// code may ever be a value of the record or a forbidden value; and the
// decompressor's index computation must turn dico[k] into exactly k.
TEST(Dico, CodesAreFreeAndDecodeToTheirIndex) {
  seeded::Rng rng(99);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<int> used = screens::random_values(rng, 250);
    screens::Bytes data = screens::runs_of(used, 8160, 1 + rng.below(20), rng.next());
    klimp::RunState &s = statefix::load(0xA000, data, 0xBFDF);
    statefix::choose_codes(s);
    std::set<int> present(data.begin(), data.end());
    if (s.dico_length == 0) continue;
    s.start_compressed_screen = 0xB000;
    klimp::update_routines(s);
    for (int k = 0; k <= s.dico_length; ++k) {
      int b = s.dico[k];
      ASSERT_EQ(present.count(b), 0u) << "trial " << trial << " k " << k;
      ASSERT_EQ(klimp::forbidden(b), 0) << "trial " << trial << " k " << k;
      // CLC; ADC #magic, or ASL A; ADC #magic (carry = bit 7 of b).
      int a = s.plus128flag ? ((b << 1) & 0xFF) + (b >> 7) : b;
      ASSERT_EQ((a + s.loop_routine[klimp::LOOP_MAGIC]) & 0xFF, k) << "trial " << trial << " k " << k;
    }
  }
}

TEST(Dico, ATextLineValueIsAsUsedAsAPictureValue) {
  screens::Bytes data(8160, 0x40);
  data[8150] = 65;  // in the bottom text lines
  klimp::RunState &s = statefix::load(0xA000, data);
  statefix::choose_codes(s);
  for (int k = 0; k <= s.dico_length; ++k) EXPECT_NE(s.dico[k], 65);
}

// The rules, walked position by position over both orders, against the
// table the converter chooses, for many sets of free values: scattered,
// in runs of every length and parity, with and without the forbidden
// values in the block.
struct Walked {
  int start_value = 0, length = 0, start_pos = 0, plus128 = 0;
  int dico[256] = {};
};

Walked walk_rules(const std::vector<bool> &used) {
  auto usable = [&](int v) { return !used[static_cast<size_t>(v)] && klimp::forbidden(v) == 0; };
  auto value = [](int pos, bool plus) { return plus ? (pos % 2 ? 128 + pos / 2 : pos / 2) : pos; };
  Walked w;
  bool found = false;
  for (int plus = 0; plus <= 1; ++plus) {
    for (int pos = 0; pos < 256; ++pos) {
      if (!usable(value(pos, plus)) || (pos > 0 && usable(value(pos - 1, plus)))) continue;
      int from = plus && pos % 2 ? pos + 1 : pos;  // +128 runs start at even positions
      int last = pos;
      while (last + 1 < 256 && usable(value(last + 1, plus))) ++last;
      if (from > last) continue;
      if (!found || last - from > w.length) {
        w.length = last - from;
        w.start_pos = from;
        w.plus128 = plus;
        w.start_value = value(from, plus);
        found = true;
      }
    }
  }
  for (int k = 0; k <= w.length; ++k) w.dico[k] = value(w.start_pos + k, w.plus128);
  return w;
}

TEST(Dico, ChoiceFollowsTheRulesOnManyValueSets) {
  seeded::Rng rng(2024);
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<bool> used(256, true);
    const int shape = trial % 3;
    if (shape == 0) {  // scattered free values
      const int density = 1 + rng.below(8);
      for (int v = 0; v < 256; ++v) used[static_cast<size_t>(v)] = rng.below(8) >= density;
    } else {  // a few runs of free values of any length and parity
      const int runs = 1 + rng.below(shape == 1 ? 4 : 12);
      for (int r = 0; r < runs; ++r) {
        const int first = rng.below(256), length = 1 + rng.below(shape == 1 ? 120 : 6);
        for (int v = first; v < first + length && v < 256; ++v) used[static_cast<size_t>(v)] = false;
      }
    }
    screens::Bytes block;
    for (int v = 0; v < 256; ++v)
      if (used[static_cast<size_t>(v)]) block.push_back(static_cast<std::uint8_t>(v));
    // Odd lengths and unaligned starts reach the tail of the byte scan.
    const int extra = rng.below(40);
    for (int i = 0; i < extra && !block.empty(); ++i) block.push_back(block[static_cast<size_t>(rng.below(static_cast<int>(block.size())))]);
    klimp::CodeTable t;
    klimp::choose_code_table(block.data(), static_cast<int>(block.size()), t);
    const Walked w = walk_rules(used);
    ASSERT_EQ(t.length, w.length) << "trial " << trial;
    ASSERT_EQ(t.start_pos, w.start_pos) << "trial " << trial;
    ASSERT_EQ(t.start_value, w.start_value) << "trial " << trial;
    ASSERT_EQ(t.plus128, w.plus128) << "trial " << trial;
    for (int k = 0; k < 256; ++k) ASSERT_EQ(t.dico[k], w.dico[k]) << "trial " << trial << " k " << k;
  }
}

// Every way of marking the values present gives the table a plain loop
// gives: blocks of runs from one byte to longer than a vector, of every
// length around the vector width, with a value that stands once at the
// first byte, right after a vector's end or in the last bytes.
TEST(Dico, EveryPresenceWayMarksTheSameValues) {
  seeded::Rng rng(77);
  const klimp::Presence ways[] = {klimp::Presence::best, klimp::Presence::words, klimp::Presence::avx512};
  for (int trial = 0; trial < 2000; ++trial) {
    const int size = trial < 200 ? trial : 1 + rng.below(9000);
    const std::vector<int> used = screens::random_values(rng, 1 + rng.below(200));
    screens::Bytes block = screens::runs_of(used, size, 1 + rng.below(trial % 4 == 0 ? 200 : 6), rng.next());
    if (size > 0) {
      const int lone_at[] = {0, 1 + 64 * rng.below(size / 64 + 1), size - 1 - rng.below(std::min(size, 70))};
      block[static_cast<size_t>(std::min(size - 1, lone_at[trial % 3]))] = static_cast<std::uint8_t>(255 - trial % 7);
    }
    unsigned char want[256] = {};
    for (std::uint8_t b : block) want[b] = 1;
    for (klimp::Presence way : ways) {
      if (!klimp::presence_available(way)) continue;
      unsigned char got[256];
      std::memset(got, 0xAA, sizeof got);
      klimp::mark_present(block.data(), size, got, way);
      for (int v = 0; v < 256; ++v)
        ASSERT_EQ(got[v], want[v]) << "trial " << trial << ", size " << size << ", way " << static_cast<int>(way)
                                   << ", value " << v;
    }
  }
}

}  // namespace

namespace {

// Once every usable value has been seen the rest of a block cannot change
// the table, and the marking stops there. A block in which all of them but
// one stand in the first bytes and the last appears only later (around
// the places where the marking looks whether it may stop, at the very
// end, or never) gets the table that marking the whole block gives: the
// one value for a code when it never appears, none when it does. The
// missing value is taken from each quarter of the byte values.
TEST(Dico, ABlockFullEarlyGetsTheTableOfTheWholeBlock) {
  const klimp::Presence ways[] = {klimp::Presence::best, klimp::Presence::words, klimp::Presence::avx512};
  seeded::Rng rng(31);
  for (const int missing : {1, 32, 100, 151, 160, 255}) {
    std::vector<int> others;
    for (int v = 0; v < 256; ++v)
      if (v != missing && !klimp::forbidden(v)) others.push_back(v);
    for (const int size : {2100, 8000, 8160}) {
      for (const int at : {-1, 300, 2047, 2048, 2087, 2088, 2151, 4095, 4096, 6200, size - 65, size - 1}) {
        if (at >= size) continue;
        // Runs of the others, so that the vector marking gathers only
        // some bytes; the missing value once, at `at`.
        screens::Bytes block = screens::runs_of(others, size, 5, rng.next());
        for (size_t k = 0; k < others.size(); ++k) block[k] = static_cast<std::uint8_t>(others[k]);
        if (at >= 0) block[static_cast<size_t>(at)] = static_cast<std::uint8_t>(missing);
        unsigned char present[256];
        klimp::mark_present(block.data(), size, present, klimp::Presence::words);
        klimp::CodeTable want;
        klimp::choose_from_present(present, want);
        ASSERT_EQ(want.length, 0);
        ASSERT_EQ(want.start_value, at >= 0 ? 0 : missing);
        for (klimp::Presence way : ways) {
          if (!klimp::presence_available(way)) continue;
          klimp::CodeTable got;
          klimp::choose_code_table(block.data(), size, got, way);
          const std::string where = "missing " + std::to_string(missing) + ", size " + std::to_string(size) +
                                    ", at " + std::to_string(at) + ", way " + std::to_string(static_cast<int>(way));
          ASSERT_EQ(got.length, want.length) << where;
          ASSERT_EQ(got.start_value, want.start_value) << where;
          ASSERT_EQ(got.start_pos, want.start_pos) << where;
          ASSERT_EQ(got.plus128, want.plus128) << where;
          for (int k = 0; k < 256; ++k) ASSERT_EQ(got.dico[k], want.dico[k]) << where << ", k " << k;
        }
      }
    }
  }
}

}  // namespace
