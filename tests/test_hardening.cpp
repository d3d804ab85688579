// Whole conversions of awkward and large inputs, checked record by record
// against the input: every compressed record is decoded as the Oric decodes
// it, every copy compared byte for byte, the summary counted again. The
// inputs the fuzzer found problems with live in tests/fixtures/fuzz/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/conversion_check.h"
#include "tests/support/run_klimp.h"
#include "tests/support/tap_bytes.h"
#include "tools/bigtap.h"

namespace {

using Bytes = convcheck::Bytes;

// The conversions run in memory: no folder needed.
class Hardening : public ::testing::Test {};

using tapbytes::operator+;

Bytes filled(size_t n, std::uint8_t v) { return Bytes(n, v); }

// Bytes whose neighbours always differ and that use every value: no code
// is free and nothing repeats.
Bytes every_value(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return b;
}

Bytes picture(int start, int end, std::uint64_t seed, int kind) {
  seeded::Rng rng(seed);
  Bytes b = bigtap::draw_area(kind, start, rng);
  for (int a = 0xBF40; a <= end; ++a) b.push_back(a < 0xBF68 ? 0x40 : static_cast<std::uint8_t>('A' + a % 26));
  return b;
}

Bytes generated(std::uint64_t seed, long bytes) {
  seeded::Rng rng(seed);
  Bytes tap;
  bigtap::fill(tap, rng, bytes);
  return tap;
}

struct Case {
  const char *what;
  Bytes input;
  int compressed;  // screens that must come out compressed
};

std::vector<Case> edge_cases() {
  using tapbytes::record;
  const Bytes blank = filled(8000, 0x40);
  Bytes long_name = record(std::string(50, 'N'), 0xA000, picture(0xA000, 0xBF3F, 3, bigtap::STRIPES));
  Bytes cut = record("CUT", 0xA000, blank, 0xBFDF);  // 160 bytes missing at the end
  return {
      {"empty input", {}, 0},
      {"garbage only", {0x01, 0x16, 0x41, 0x16, 0x16, 0x99, 0x00}, 0},
      {"8000 bytes 0x40", record("BLANK", 0xA000, blank), 1},
      {"lowest start, text lines", record("LOW", 0x9FFF, picture(0x9FFF, 0xBFDF, 1, bigtap::LINES)), 1},
      {"odd start, end inside the spare line", record("ODD", 0xA0A1, picture(0xA0A1, 0xBF50, 2, bigtap::DITHER)), 1},
      {"colour attributes", record("ATTR", 0xA000, picture(0xA000, 0xBFDF, 4, bigtap::ATTRIBUTES)), 1},
      {"name longer than 39 bytes", long_name, 1},
      {"every value, no repeat", record("ALL", 0xA000, every_value(8000)), 0},
      {"start too late to be encoded", record("LATE", 0xBF28, filled(24, 0x40)), 0},
      {"latest start that still saves room", record("EDGE", 0xBEF9, filled(0xBF40 - 0xBEF9, 0x55)), 1},
      {"first start that cannot", record("EDGE", 0xBEFA, filled(0xBF40 - 0xBEFA, 0x55)), 0},
      {"screen cut short by the end of the input", cut, 0},
      {"file ends in a lead-in", record("BASIC", 0x0501, {1, 2, 3}) + Bytes{0x16, 0x24}, 0},
      {"header describes fewer bytes than the record holds",
       record("SHORT", 0xA000, blank, 0xA00F) + record("AFTER", 0xA000, blank), 1},
      {"same name and header, one saves room and one does not",
       record("TWIN", 0xA000, every_value(8000)) + record("TWIN", 0xA000, blank), 1},
      {"mixed records with garbage between them", generated(7, 400000), -1},
  };
}

TEST_F(Hardening, EdgeCasesConvertCorrectlyWithEveryOption) {
  for (const Case &c : edge_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(convcheck::check_all_runs(c.input), "");
    convcheck::Conversion keep = convcheck::convert_and_check(c.input, "-k");
    if (c.compressed >= 0)
      EXPECT_EQ(static_cast<int>(keep.compressed_records.size()), c.compressed);
    else
      EXPECT_GT(keep.compressed_records.size(), 10u);
  }
}

// The start routine builds its two pointers from operand bytes that may not
// hold the forbidden values; a low byte that would be one is stored as its
// complement. 256 screens sweep the write pointer's low byte through every
// value (start #A000 to #A0FF) and the read pointer's low byte with it (a
// stretch of literals one byte longer each time).
TEST_F(Hardening, PointerLowBytesTakeEveryValue) {
  Bytes input;
  for (int i = 0; i < 256; ++i) {
    const int start = 0xA000 + i;
    Bytes area(static_cast<size_t>(0xBF40 - start), 0x40);
    for (int k = 0; k <= i; ++k) area[static_cast<size_t>(k)] = static_cast<std::uint8_t>(k % 2 ? 0x41 : 0x42);
    input = input + tapbytes::record("SWEEP", start, area);
  }
  convcheck::Conversion keep = convcheck::convert_and_check(input, "-k");
  ASSERT_EQ(keep.failure, "");
  ASSERT_EQ(keep.compressed_bytes.size(), 256u);
  int read_complemented = 0;
  int write_complemented = 0;
  for (const Bytes &r : keep.compressed_bytes) {
    read_complemented += r[3] == 0xFF;
    write_complemented += r[13] == 0xFF;
  }
  EXPECT_EQ(write_complemented, 16);  // D low bytes #18-#1F and #98-#9F
  EXPECT_GE(read_complemented, 8);
  EXPECT_EQ(convcheck::check_all_runs(input), "");
}

// The checker itself must see faults, or a passing fuzz run means nothing.
TEST_F(Hardening, CheckerRejectsDamagedOutput) {
  const Bytes input = tapbytes::record("P", 0xA000, picture(0xA000, 0xBFDF, 5, bigtap::LINES)) +
                      tapbytes::record("B", 0x0501, {1, 2, 3});
  convcheck::Conversion good = convcheck::convert_and_check(input, "-k");
  ASSERT_EQ(good.failure, "");
  ASSERT_EQ(good.compressed_records.size(), 1u);
  const Bytes out = good.output;
  const size_t body = 6 + 9 + 2;  // lead-in, header, name "P" and its 0
  const size_t n = good.compressed_bytes[0].size() - 68 - 120;

  struct Damage {
    const char *what;
    size_t offset;
    int delta;
  };
  const Damage damages[] = {
      {"an encoded byte", body + 28 + n / 2, 1},
      {"the last encoded byte", body + 28 + n - 1, 1},
      {"the start routine's read pointer", body + 1, 2},
      {"the start routine's write pointer", body + 11, 1},
      {"a zero-page operand", body + 5, 1},
      {"the end marker", body + 28 + n, 1},
      {"the code count", body + 28 + n + 15, 1},
      {"a text line byte", body + 28 + n + 40 + 7, 1},
      {"the copied record's data", out.size() - 1, 1},
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.what);
    Bytes bad = out;
    bad[d.offset] = static_cast<std::uint8_t>(bad[d.offset] + d.delta);
    EXPECT_NE(convcheck::check_output(input, "-k", 0, bad, good.messages).failure, "");
  }
  Bytes dropped(out.begin(), out.end() - 6 - 9 - 2 - 3);
  EXPECT_NE(convcheck::check_output(input, "-k", 0, dropped, good.messages).failure, "");
  EXPECT_NE(convcheck::check_output(input, "-k", 1, out, good.messages).failure, "");
  std::string wrong_summary = good.messages;
  wrong_summary.replace(wrong_summary.find("1 copied"), 8, "2 copied");
  EXPECT_NE(convcheck::check_output(input, "-k", 0, out, wrong_summary).failure, "");
  // A screen that saves room written as a plain copy, as a wrong fit test
  // would leave it, summary and all: only the size oracle can tell.
  std::string kept_plain = good.messages;
  kept_plain.replace(kept_plain.find("1 compressed, 1 copied"), 22, "0 compressed, 2 copied");
  const convcheck::Conversion plain = convcheck::check_output(input, "-k", 0, input, kept_plain);
  EXPECT_NE(plain.failure.find("not compressed, but "), std::string::npos) << plain.failure;
}

// Inputs the fuzzer reported, once mended: each file in tests/fixtures/fuzz/
// is a whole TAP input.
TEST_F(Hardening, FuzzFindingsStayFixed) {
  const std::filesystem::path fixtures = std::filesystem::path(KLIMP_SOURCE_DIR) / "tests" / "fixtures" / "fuzz";
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(fixtures))
    if (entry.is_regular_file() && entry.path().extension() == ".tap") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) GTEST_SKIP() << "no fuzz finding recorded in " << fixtures.string();
  for (const auto &f : files) {
    SCOPED_TRACE(f.filename().string());
    EXPECT_EQ(convcheck::check_all_runs(tapbytes::read_file(f.string())), "");
  }
}

// Conversions one after the other in one process share nothing: each
// gives what the program gives on its own. The runs alternate so that what
// one leaves (a zero-page base, -k, a patched routine, a count, the bytes
// of a longer record beyond a shorter one) would show in the next.
TEST_F(Hardening, ConversionsInOneProcessMatchSeparateRuns) {
  const Bytes long_pictures = generated(11, 120000);
  const Bytes short_records = tapbytes::record("ONE", 0xA000, picture(0xA000, 0xBFDF, 5, bigtap::STRIPES)) +
                              tapbytes::record("CUT", 0xA000, filled(4000, 0x40), 0xBF3F) + generated(12, 30000);
  const struct {
    const Bytes *input;
    const char *option;
  } runs[] = {{&long_pictures, "-r80"}, {&short_records, "-k"}, {&long_pictures, ""}, {&short_records, "-rFC"},
              {&short_records, ""}};
  for (const auto &r : runs) {
    SCOPED_TRACE(std::string("option '") + r.option + "'");
    const convcheck::Conversion here = convcheck::convert_and_check(*r.input, r.option);
    EXPECT_EQ(here.failure, "");
    std::vector<std::string> options;
    if (r.option[0] != '\0') options.push_back(r.option);
    const runklimp::Run alone = runklimp::run_case(KLIMP_BIN, runklimp::conversion(options, *r.input));
    EXPECT_EQ(here.status, alone.status);
    EXPECT_EQ(here.messages, alone.out);
    EXPECT_TRUE(here.output == alone.file("out.tap"));
  }
}

// A write that fails part way (here past a file-size limit, after several
// blocks went out) ends the run with the error line after messages that a
// whole run begins with, and leaves no output.
TEST_F(Hardening, FailedWriteKeepsAPrefixOfTheMessages) {
  const Bytes input = generated(21, 6000000);
  const runklimp::Case whole = runklimp::conversion({"-k"}, input);
  runklimp::Case limited = whole;
  limited.start.file_size_limit = 1500000;
  const runklimp::Run done = runklimp::run_case(KLIMP_BIN, whole);
  const runklimp::Run failed = runklimp::run_case(KLIMP_BIN, limited);
  ASSERT_EQ(done.status, 0);
  ASSERT_GT(done.file("out.tap").size(), 2u * 1500000);
  EXPECT_EQ(failed.status, 1);
  const std::string error = "ERROR: Cannot write out.tap file (File too large)\n\n";
  ASSERT_GE(failed.out.size(), error.size());
  EXPECT_EQ(failed.out.substr(failed.out.size() - error.size()), error);
  const std::string before = failed.out.substr(0, failed.out.size() - error.size());
  EXPECT_GT(before.size(), 0u);
  EXPECT_EQ(done.out.compare(0, before.size(), before), 0) << "the messages before the error are not a whole run's";
  EXPECT_EQ(failed.after.count("out.tap"), 0u);
}

}  // namespace
