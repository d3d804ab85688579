// The decisive test: every compressed record the converter writes is loaded
// into a simulated Oric memory and run on sim65, and the rebuilt screen is
// compared with the original byte for byte.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/run_klimp.h"
#include "tests/support/screens.h"
#include "tests/support/need_sim65.h"
#include "tests/support/sim65.h"
#include "tests/support/tap_bytes.h"

namespace {

using screens::Bytes;
using tapbytes::Record;

// Handed to every simulator run as its limit; at 1 MHz it would be five seconds.
constexpr long long MAX_CYCLES = 5'000'000;

// The last address is start + data.size() - 1. It may lie beyond the screen area, which ends at
// #BF3F, in the spare line or the text lines.
struct Picture {
  std::string name;
  int start;
  Bytes data;  // the record's data block, start to end
};

// One conversion of `pictures` with `option` (empty for none); returns the
// output records.
std::vector<Record> convert(const std::vector<Picture> &pictures, const std::string &option) {
  Bytes in;
  for (const Picture &p : pictures) {
    Bytes r = tapbytes::record(p.name, p.start, p.data, -1, 0x00);
    in.insert(in.end(), r.begin(), r.end());
  }
  std::vector<std::string> options;
  if (!option.empty()) options.push_back(option);
  runklimp::Run run = runklimp::run_case(KLIMP_BIN, runklimp::conversion(options, in));
  // EXPECT rather than ASSERT, because gtest's fatal checks need a function returning void. After
  // a failure the records may be missing, so callers check the count before indexing.
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<Record> out;
  EXPECT_TRUE(tapbytes::parse(run.file("out.tap"), out));
  return out;
}

// An Oric memory with an old picture on screen and the record loaded over it.
sim65::Machine load_record(const Record &r, int base, std::uint32_t seed) {
  sim65::Machine m;
  // Runs of arbitrary bytes fill #9F00 to #BFFF before the record goes on top; in the other order
  // they would wipe it. A screen byte the routine forgets to write then shows up as a difference.
  screens::Bytes old = screens::runs_of(screens::range(0, 255), 0xC000 - 0x9F00, 3, seed);
  std::copy(old.begin(), old.end(), m.memory.begin() + 0x9F00);
  std::copy(r.data.begin(), r.data.end(), m.memory.begin() + r.start());
  // The routine works in base to base + 3 and the simulator's stack pointer takes two zero-page
  // bytes, which must not overlap. Base #7E uses #7E to #81 and would hit #80 and #81, so the
  // pointer moves to #40.
  m.sp_zp = (base >= 0x7C && base <= 0x82) ? 0x40 : 0x80;
  sim65::install_wrapper(m, r.start());
  return m;
}

long long baseline_cycles() {
  // Measures a routine that is a lone RTS, the cost of the wrapper itself, to be subtracted from
  // real runs. Being static, it is simulated once per process.
  static long long cycles = [] {
    sim65::Machine m;
    m.memory[0x0300] = 0x60;  // RTS
    sim65::install_wrapper(m, 0x0300);
    return sim65::run_call(m, MAX_CYCLES).result.cycles;
  }();
  return cycles;
}

// Runs one compressed record and checks the whole memory afterwards.
void run_and_compare(const Picture &in, const Record &r, int base, const std::string &label) {
  sim65::Machine m = load_record(r, base, static_cast<std::uint32_t>(in.start * 7 + base));
  sim65::Dump d = sim65::run_call(m, MAX_CYCLES);
  // Must come before any indexing of the dump. Like the other ASSERTs here it leaves only this
  // function, so the caller goes on to its next picture.
  ASSERT_EQ(d.memory.size(), 0xC000u) << label << ": " << d.result.error << " status " << d.result.exit_status;
  // The expected memory is the memory as loaded, with only the screen area replaced by the
  // original. A stray write anywhere else below #C000 therefore fails, and so does a change to the
  // record's own bytes from #BF40 on.
  Bytes want(m.memory.begin(), m.memory.begin() + 0xC000);
  int area = 0xBF40 - in.start;
  std::copy(in.data.begin(), in.data.begin() + area, want.begin() + in.start);
  int end = in.start + static_cast<int>(in.data.size()) - 1;
  // Compared with the input itself: `want` holds the text lines as the converter wrote them, so
  // the loop below could not tell if the conversion had altered them.
  for (int a = 0xBF68; a <= end; ++a) ASSERT_EQ(d.memory[a], in.data[a - in.start]) << label << " text line byte";
  // Bytes that a correct run may change: the routine's four zero-page bytes, the 6502 stack page
  // and the simulator's stack pointer.
  auto ignored = [&](int a) {
    return (a >= base && a <= base + 3) || (a >= 0x100 && a <= 0x1FF) || a == m.sp_zp || a == m.sp_zp + 1;
  };
  for (int a = 0; a < 0xC000; ++a) {
    if (ignored(a)) continue;
    ASSERT_EQ(d.memory[a], want[a]) << label << ": first difference at #" << std::hex << std::uppercase << a;
  }
  long long cycles = d.result.cycles - baseline_cycles();
  std::printf("[ sim65    ] %-28s base #%02X  %5d -> %5zu bytes  %8lld cycles  %5.2f cycles/byte  %6.1f ms at 1 MHz\n",
              label.c_str(), base, area, r.data.size(), cycles, static_cast<double>(cycles) / area, cycles / 1000.0);
}

// 40 spare bytes and three lines of 40 characters: after an area ending at #BF3F they fill #BF40
// to #BFDF.
Bytes with_text_lines(Bytes area, std::uint32_t seed) {
  Bytes spare(40, 0x40);
  Bytes text = screens::runs_of(screens::range(32, 90), 120, 4, seed);
  area.insert(area.end(), spare.begin(), spare.end());
  area.insert(area.end(), text.begin(), text.end());
  return area;
}

std::vector<Picture> test_pictures() {
  using screens::range;
  std::vector<int> pixels = range(64, 127);
  std::vector<int> inverse = range(64, 255);  // +128 order needs free partners below 128
  std::vector<int> no_partners = screens::values_except(screens::range(40, 60));
  // Together with the line above this leaves 21 pairs in which neither v nor v + 128 occurs on the
  // screen, such as 40 and 168.
  for (int v = 168; v <= 188; ++v) std::erase(no_partners, v);
  return {
      {"UNIFORM", 0xA000, Bytes(8000, 0x40)},
      {"PIXELS", 0xA000, screens::runs_of(pixels, 8000, 40, 1)},
      {"PIXELS9FFF", 0x9FFF, screens::runs_of(pixels, 8001, 30, 2)},
      {"ODDSTART", 0xA123, screens::runs_of(pixels, 0xBF40 - 0xA123, 25, 3)},
      {"TEXTLINES", 0xA000, with_text_lines(screens::runs_of(pixels, 8000, 20, 4), 5)},
      {"TOSPARE", 0xA000, Bytes(0xBF51 - 0xA000, 0x55)},
      {"PLUS128", 0xA000, screens::runs_of(no_partners, 8000, 60, 6)},
      {"INVERSE", 0xA001, screens::runs_of(inverse, 0xBF40 - 0xA001, 50, 7)},
      {"TINY", 0xBEF0, Bytes(0xBF40 - 0xBEF0, 0x7F)},
      {"LONGRUNS", 0xA000, screens::runs_of({0x40, 0x7F, 0x41}, 8000, 700, 8)},
  };
}

class LoaderOnSim65 : public testing::TestWithParam<int> {};

TEST_P(LoaderOnSim65, EveryCompressedRecordRebuildsItsScreen) {
  NEED_SIM65();
  int base = GetParam();
  std::vector<Picture> pictures = test_pictures();
  char option[8];
  std::snprintf(option, sizeof option, "-r%02X", base);
  std::vector<Record> out = convert(pictures, base == 0 ? "" : option);
  // One output record for each picture, in input order, is what lets the loop use the same index
  // for both.
  ASSERT_EQ(out.size(), pictures.size()) << "every test picture saves room";
  bool seen_plus128 = false, seen_normal = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const Record &r = out[i];
    const Picture &p = pictures[i];
    EXPECT_EQ(r.name, p.name);
    EXPECT_EQ(r.autorun(), 0xC7);
    EXPECT_EQ(r.header[2], 0x80);
    int end = p.start + static_cast<int>(p.data.size()) - 1;
    // A compressed record reaches at least to the end of the spare line. TOSPARE ends at #BF50 and
    // comes out ending at #BF67; TEXTLINES keeps its end at #BFDF.
    EXPECT_EQ(r.end(), end > 0xBF67 ? end : 0xBF67) << p.name;
    EXPECT_EQ(r.end() - r.start() + 1, static_cast<int>(r.data.size()));
    // loop_routine byte 9: ASL A in the +128 order, CLC in the normal one.
    int n = 0xBF24 - r.start();
    (r.data[static_cast<size_t>(28 + n + 9)] == 0x0A ? seen_plus128 : seen_normal) = true;
    run_and_compare(p, r, base, p.name);
  }
  // Both orders must turn up for every base, so changes to the test pictures have to keep at least
  // one of each kind.
  EXPECT_TRUE(seen_plus128);
  EXPECT_TRUE(seen_normal);
}

// 0x00 runs without an option. 0x7E forces the simulator's stack pointer to move, and 0xFC is the
// last base whose four bytes still fit in page zero.
INSTANTIATE_TEST_SUITE_P(Bases, LoaderOnSim65, testing::Values(0x00, 0x01, 0x15, 0x7E, 0xFC),
                         [](const testing::TestParamInfo<int> &info) {
                           char s[8];
                           std::snprintf(s, sizeof s, "base%02X", info.param);
                           return std::string(s);
                         });

TEST(LoaderOnSim65Example, UniformScreenIsA133ByteRecord) {
  std::vector<Record> out = convert({{"PIC", 0xA000, Bytes(8000, 0x40)}}, "");
  ASSERT_EQ(out.size(), 1u);
  // The start is #BF24 less the number of encoded bytes, here 65. With the 28-byte start routine
  // before them and 40 bytes from #BF40 to #BF67 after them, that makes 28 + 65 + 40 = 133.
  EXPECT_EQ(out[0].start(), 0xBF24 - 65);
  EXPECT_EQ(out[0].end(), 0xBF67);
  EXPECT_EQ(out[0].data.size(), 133u);
}

// The pictures shipped in examples/: the ones that save room must rebuild.
TEST(LoaderOnSim65Example, ShippedExamples) {
  NEED_SIM65();
  std::vector<Record> in;
  ASSERT_TRUE(tapbytes::parse(tapbytes::read_file(std::string(KLIMP_SOURCE_DIR) + "/examples/pictures.tap"), in, 1));
  std::vector<Picture> pictures;
  // Keeps the records that cover the screen area to its last byte, #BF3F, and lie wholly within
  // #9FFF to #BFDF.
  for (const Record &r : in)
    if (r.start() >= 0x9FFF && r.end() >= 0xBF3F && r.end() <= 0xBFDF) pictures.push_back({r.name, r.start(), r.data});
  ASSERT_GE(pictures.size(), 3u);
  std::vector<Record> out = convert(pictures, "");
  size_t j = 0;
  // Walks both lists in step: j moves on only when the names agree, so a picture with no output
  // record is passed over. This needs the output in input order, and j reaching out.size() proves
  // that every output record was matched and run.
  for (const Picture &p : pictures) {
    if (j < out.size() && out[j].name == p.name) run_and_compare(p, out[j++], 0, p.name);
  }
  EXPECT_EQ(j, out.size());
  EXPECT_GE(j, 3u);
}

}  // namespace
