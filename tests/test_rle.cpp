// The run-length encoder: exact streams, the fit test, and a decode of
// every stream it writes.
#include <gtest/gtest.h>

#include "compress/encode.h"
#include "tests/support/screens.h"
#include "tests/support/state_fixture.h"
#include "tools/rng.h"

namespace {

using screens::Bytes;

Bytes area_bytes(const klimp::RunState &s) { return Bytes(s.Mem, s.Mem + (0xBF40 - s.start)); }

Bytes stream(const klimp::RunState &s) {
  return Bytes(s.compressed_screen, s.compressed_screen + s.compressed_screen_size);
}

TEST(Rle, UniformScreenGivesTheDocumentedStream) {
  klimp::RunState &s = statefix::load(0xA000, Bytes(8000, 0x40));
  statefix::choose_codes(s);
  ASSERT_EQ(s.dico_start_value, 65);
  ASSERT_EQ(s.dico_length, 125);
  ASSERT_EQ(s.plus128flag, 1);
  EXPECT_EQ(s.dico[124], 0x7F);
  EXPECT_EQ(s.dico[125], 0xFF);
  std::string out = statefix::encode(s);
  EXPECT_EQ(out, "* HIRES area compressed from 8000 bytes to 133.\n---\n");
  Bytes expected = {0x40};
  expected.insert(expected.end(), 63, 0xFF);
  expected.push_back(0x7F);
  EXPECT_EQ(stream(s), expected);
  EXPECT_EQ(s.COMPRESS, 1);
  EXPECT_EQ(s.start_compressed, 0xBF24 - 65);
  EXPECT_EQ(s.start_compressed_screen, 0xBF40 - 65);
  EXPECT_EQ(s.end_compressed, 0xBF67);
}

// Runs of m equal bytes with a table of length L = 125.
struct RunCase {
  int run;
  Bytes tail;  // after the literal: the codes and literals expected
};

TEST(Rle, RunsAroundTheTableLength) {
  const RunCase cases[] = {
      {1, {}},
      {2, {0x40}},                // a single repeat is a second literal
      {3, {0x42}},                // dico[2]: +128 order 65, 193, 66, ...
      {126, {0xFF}},              // exactly one full code
      {127, {0xFF, 0x40}},        // a full code and a second literal
      {128, {0xFF, 0x42}},
      {251, {0xFF, 0xFF}},
  };
  for (const RunCase &c : cases) {
    // Noise values keep the code table the uniform screen's: 65.. are free.
    Bytes area(8000);
    for (int i = 0; i < 8000; ++i) area[static_cast<size_t>(i)] = i < c.run ? 0x40 : ((i - c.run) % 2 ? 0x3E : 0x3F);
    klimp::RunState &s = statefix::load(0xA000, area);
    statefix::choose_codes(s);
    ASSERT_EQ(s.dico_length, 125);
    statefix::encode(s);
    Bytes got = stream(s);
    Bytes want = {0x40};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(want.size())), want) << "run " << c.run;
    EXPECT_EQ(got[want.size()], 0x3F) << "run " << c.run;
  }
}

// A run of m bytes at the start and no equal neighbours after it: n is
// 2 + (size - m), so m = 70 is the break-even point of the 68-byte cost.
TEST(Rle, FitTestIsStrict) {
  const int starts[] = {0xA000, 0x9FFF, 0xA001, 0xBE00};
  for (int start : starts) {
    for (int m : {69, 70, 71}) {
      int size = 0xBF40 - start;
      Bytes area(static_cast<size_t>(size));
      for (int i = 0; i < size; ++i) area[static_cast<size_t>(i)] = i < m ? 0x55 : (i % 2 ? 0x41 : 0x42);
      klimp::RunState &s = statefix::load(start, area);
      statefix::choose_codes(s);
      std::string out = statefix::encode(s);
      ASSERT_EQ(s.compressed_screen_size, 2 + size - m) << start << " " << m;
      EXPECT_EQ(s.COMPRESS, m > 70 ? 1 : 0) << start << " " << m;
      if (m <= 70) {
        EXPECT_EQ(out, "-!- HIRES screen \"PIC\" NOT compressed (would not save room) -!-\n---\n");
      }
    }
  }
}

TEST(Rle, ScreensThatAreNeverCompressed) {
  struct Case {
    const char *what;
    int start;
    Bytes data;
    bool encoded;
    const char *why;
  };
  Bytes noise = screens::runs_of(screens::range(64, 127), 8000, 1, 5);
  Bytes pair_only = screens::all_values_except({200, 201}, true);
  pair_only.resize(8000, 0x40);  // dico_length 1: repeats cost a byte each
  for (size_t i = 0; i < pair_only.size(); i += 2) pair_only[i] = 0x41;
  const Case cases[] = {
      {"no byte equals its predecessor", 0xA000, noise, true, "would not save room"},
      {"starts at #BF28", 0xBF28, Bytes(0xBF40 - 0xBF28, 0x40), false, "would not save room"},
      {"starts at #BEFA, uniform", 0xBEFA, Bytes(0xBF40 - 0xBEFA, 0x40), true, "would not save room"},
      {"table of one code", 0xA000, pair_only, true, "would not save room"},
      {"no free value at all", 0xA000, screens::all_values_except({}, true), false, "would not save room"},
  };
  for (const Case &c : cases) {
    klimp::RunState &s = statefix::load(c.start, c.data, c.start + static_cast<int>(c.data.size()) - 1 < 0xBF3F ? 0xBF3F : -1);
    s.prog_size = s.end - s.start + 1;
    statefix::choose_codes(s);
    std::string out = statefix::encode(s);
    EXPECT_EQ(s.COMPRESS, 0) << c.what;
    EXPECT_EQ(out, std::string("-!- HIRES screen \"PIC\" NOT compressed (") + c.why + ") -!-\n---\n") << c.what;
    if (!c.encoded) {
      EXPECT_EQ(s.compressed_screen_size, 0) << c.what;
    }
  }
}

TEST(Rle, CutShortBlockIsNeverCompressed) {
  klimp::RunState &s = statefix::load(0xA000, Bytes(5000, 0x40), 0xBF3F);
  std::string lines = statefix::choose_codes(s);
  EXPECT_NE(lines.find("HIRES screen detected (5000 bytes, #A000-#BF3F)"), std::string::npos);
  EXPECT_EQ(statefix::encode(s), "-!- HIRES screen \"PIC\" NOT compressed (data block cut short) -!-\n---\n");
  EXPECT_EQ(s.COMPRESS, 0);
}

TEST(Rle, AreaFromNineFFFIncludesItsFirstByte) {
  Bytes area(8001, 0x40);
  area[0] = 0x7E;
  klimp::RunState &s = statefix::load(0x9FFF, area);
  statefix::choose_codes(s);
  statefix::encode(s);
  ASSERT_EQ(s.COMPRESS, 1);
  EXPECT_EQ(s.compressed_screen[0], 0x7E);
  EXPECT_EQ(statefix::decode(s, s.compressed_screen, s.compressed_screen_size), area);
}

// Whatever the picture, its stream decodes back to the area, never holds
// the end marker, and every encoded byte covers at least one area byte.
TEST(Rle, EveryStreamDecodesToTheArea) {
  seeded::Rng rng(4242);
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<int> used = screens::random_values(rng, 200);
    int start = 0x9FFF + rng.below(0xBF28 - 0x9FFF + 1);
    int end = 0xBF3F + rng.below(0xBFDF - 0xBF3F + 1);
    Bytes data = screens::runs_of(used, end - start + 1, 1 + rng.below(300), rng.next());
    klimp::RunState &s = statefix::load(start, data);
    statefix::choose_codes(s);
    statefix::encode(s);
    if (s.dico_length == 0) continue;
    int n = s.compressed_screen_size;
    ASSERT_LE(n, 0xBF40 - start);
    for (int i = 0; i < n; ++i) ASSERT_NE(s.compressed_screen[i], s.dico[0]) << "trial " << trial;
    ASSERT_EQ(statefix::decode(s, s.compressed_screen, n), area_bytes(s)) << "trial " << trial;
  }
}

// Every way of scanning, forced, against an encoder written from the
// stream's rule, on random areas: sizes around the window widths, runs
// from single bytes to longer than a window, cut by window ends, and
// tables from one code to the longest.
screens::Bytes reference_stream(const screens::Bytes &area, const klimp::CodeTable &t) {
  screens::Bytes out;
  for (size_t k = 0; k < area.size();) {
    size_t next = k + 1;
    while (next < area.size() && area[next] == area[k]) ++next;
    out.push_back(area[k]);
    int repeat = static_cast<int>(next - k) - 1;
    for (; repeat >= t.length; repeat -= t.length) out.push_back(static_cast<std::uint8_t>(t.dico[t.length]));
    if (repeat == 1) out.push_back(area[k]);
    if (repeat >= 2) out.push_back(static_cast<std::uint8_t>(t.dico[repeat]));
    k = next;
  }
  return out;
}

class EncodeScan : public testing::TestWithParam<klimp::Scan> {};

TEST_P(EncodeScan, GivesTheReferenceStream) {
  if (!klimp::scan_available(GetParam())) GTEST_SKIP() << "this processor lacks the scan";
  seeded::Rng rng(777);
  for (int trial = 0; trial < 4000; ++trial) {
    const int size = trial % 4 == 0 ? rng.below(80) : 1 + rng.below(8001);
    const int longest = trial % 3 == 0 ? 4 : trial % 3 == 1 ? 40 : 400;
    screens::Bytes area;
    while (static_cast<int>(area.size()) < size) {
      const auto v = static_cast<std::uint8_t>(0x40 + rng.below(trial % 5 == 0 ? 2 : 8));
      const int run = rng.below(4) == 0 ? 1 + rng.below(longest) : 1 + rng.below(3);
      for (int i = 0; i < run && static_cast<int>(area.size()) < size; ++i) area.push_back(v);
    }
    klimp::CodeTable t{};
    t.length = trial % 7 == 0 ? 1 + rng.below(3) : 1 + rng.below(191);
    for (int k = 0; k <= t.length; ++k) t.dico[k] = 0x80 + k % 64;
    screens::Bytes out(area.size() + 1, 0xEE);
    const int n = klimp::encode_area(area.data(), size, t, out.data(), GetParam());
    ASSERT_EQ(screens::Bytes(out.begin(), out.begin() + n), reference_stream(area, t))
        << "trial " << trial << " size " << size << " length " << t.length;
    ASSERT_EQ(out[static_cast<size_t>(size)], 0xEE) << "written past the area's size, trial " << trial;
  }
}

std::string scan_name(const testing::TestParamInfo<klimp::Scan> &info) {
  const char *const names[] = {"best", "bytes", "sse2", "avx2", "avx2_packed"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Scans, EncodeScan,
                         testing::Values(klimp::Scan::best, klimp::Scan::bytes, klimp::Scan::sse2, klimp::Scan::avx2,
                                         klimp::Scan::avx2_packed),
                         scan_name);

}  // namespace
