// The screen path through the executable: the bytes of a compressed screen
// record, and what happens to screens that are not compressed.
#include <gtest/gtest.h>

#include "tests/support/run_klimp.h"
#include "tests/support/screens.h"
#include "tests/support/tap_bytes.h"

namespace {

using screens::Bytes;

runklimp::Run convert(const Bytes &input, const std::vector<std::string> &options) {
  return runklimp::run_case(KLIMP_BIN, runklimp::conversion(options, input));
}

// The uniform picture's record, spelled out: start routine for L = #BEFF
// and D = #9FFF, the 65-byte stream, the decompressor for the +128 run
// from 65 (magic 382), then the given tail.
Bytes uniform_record_body(const Bytes &tail) {
  Bytes body = {0xA9, 0xFF, 0x49, 0x00, 0x85, 0x00, 0xA9, 0xBE, 0x85, 0x01, 0xA9, 0xFF, 0x49, 0x00,
                0x85, 0x02, 0xA0, 0xA0, 0x88, 0x84, 0x03, 0xA2, 0x00, 0xA0, 0x01, 0x4C, 0x47, 0xBF};
  body.push_back(0x40);
  body.insert(body.end(), 63, 0xFF);
  body.push_back(0x7F);
  const Bytes loop = {0x41, 0xE6, 0x00, 0xD0, 0x02, 0xE6, 0x01, 0xA1, 0x00, 0x0A, 0x69, 0x7E, 0xF0, 0x19,
                      0xC9, 0x7E, 0x90, 0x10, 0xA1, 0x00, 0xE6, 0x02, 0xD0, 0x02, 0xE6, 0x03, 0x81, 0x02,
                      0x88, 0xD0, 0xF5, 0xC8, 0x10, 0xDF, 0xA8, 0xA1, 0x02, 0x90, 0xED, 0x60};
  body.insert(body.end(), loop.begin(), loop.end());
  body.insert(body.end(), tail.begin(), tail.end());
  return body;
}

const char *const detection_uniform =
    "---\n* File 1 \"PIC\": HIRES screen detected (%d bytes, #A000-#%04X)\n"
    "* Sequence start: 65 ($41)   Length: 126   +128 (y/n): y\n";

std::string detection(int bytes, int end) {
  char buf[256];
  std::snprintf(buf, sizeof buf, detection_uniform, bytes, end);
  return buf;
}

TEST(ScreenPath, CompressedRecordBytes) {
  Bytes text = screens::runs_of(screens::range(32, 63), 120, 3, 9);  // values the table leaves alone
  Bytes with_text(8000, 0x40);
  Bytes spare(40, 0x40);
  with_text.insert(with_text.end(), spare.begin(), spare.end());
  with_text.insert(with_text.end(), text.begin(), text.end());
  struct Case {
    const char *what;
    Bytes data;
    Bytes tail;
    int out_end;
  };
  const Case cases[] = {
      {"picture only", Bytes(8000, 0x40), {}, 0xBF67},
      {"ends inside the spare line", Bytes(0xBF50 - 0xA000 + 1, 0x40), {}, 0xBF67},
      {"ends at the end of the spare line", Bytes(0xBF67 - 0xA000 + 1, 0x40), {}, 0xBF67},
      {"with text lines", with_text, text, 0xBFDF},
  };
  for (const Case &c : cases) {
    // Header bytes 0, 1, 2 and 8 pass through, even a record that did not
    // auto-run; 3 to 7 are rewritten.
    Bytes in = tapbytes::record("PIC", 0xA000, c.data, -1, 0x00, 0x80);
    in[6] = 0x12;
    in[7] = 0x34;
    in[14] = 0x56;
    runklimp::Run o = convert(in, {});
    ASSERT_EQ(o.status, 0) << c.what;
    const std::uint8_t h[9] = {0x12, 0x34, 0x80, 0xC7, static_cast<std::uint8_t>(c.out_end >> 8),
                               static_cast<std::uint8_t>(c.out_end & 0xFF), 0xBE, 0xE3, 0x56};
    EXPECT_EQ(o.file("out.tap"), tapbytes::framed(h, "PIC", uniform_record_body(c.tail))) << c.what;
    int end = 0xA000 + static_cast<int>(c.data.size()) - 1;
    // Text lines of 32..63 do not touch the +128 run from 65.
    EXPECT_EQ(o.out, detection(static_cast<int>(c.data.size()), end) +
                         "* HIRES area compressed from 8000 bytes to 133.\n---\n"
                         "* Done: 1 file(s) read, 1 compressed, 0 copied, 0 skipped; page 0 use #0000-#0003.\n")
        << c.what;
  }
}

// Screens that stay as they are: dropped, or copied once with -k between
// the verdict and the copy line.
TEST(ScreenPath, ScreensNotCompressed) {
  Bytes noise = screens::runs_of(screens::range(64, 127), 8000, 1, 5);
  Bytes everything(8000);  // runs of four, every byte value
  for (size_t i = 0; i < everything.size(); ++i) everything[i] = static_cast<std::uint8_t>(i / 4);
  Bytes uniform(8000, 0x40);
  struct Case {
    const char *what;
    Bytes record;
    const char *why;
    int bytes_read;
  };
  Bytes cut = tapbytes::record("PIC", 0xA000, uniform);
  cut.resize(cut.size() - 10);
  const Case cases[] = {
      {"would not save room", tapbytes::record("PIC", 0xA000, noise), "would not save room", 8000},
      {"no free byte value", tapbytes::record("PIC", 0xA000, everything), "would not save room", 8000},
      {"data block cut short", cut, "data block cut short", 7990},
  };
  for (const Case &c : cases) {
    for (bool keep : {false, true}) {
      runklimp::Run o = convert(c.record, keep ? std::vector<std::string>{"-k"} : std::vector<std::string>{});
      ASSERT_EQ(o.status, 0) << c.what;
      std::string warn = c.bytes_read == 8000 ? "" : "\n*Warning*: program 1 size does not match the addresses difference.\n";
      std::string verdict = std::string("-!- HIRES screen \"PIC\" NOT compressed (") + c.why + ") -!-\n---\n";
      std::string copy = keep ? "--- Copying file 1 \"PIC\", uncompressed HIRES screen (#A000-#BF3F) ---\n" : "";
      std::string done = keep ? "* Done: 1 file(s) read, 0 compressed, 1 copied, 0 skipped; page 0 use #0000-#0003.\n"
                              : "* Done: 1 file(s) read, 0 compressed, 0 copied, 1 skipped; page 0 use #0000-#0003.\n";
      std::string lines = o.out;
      size_t at = lines.find("---\n* File 1");
      ASSERT_NE(at, std::string::npos) << c.what << "\n" << lines;
      EXPECT_EQ(lines.substr(0, at), warn) << c.what;
      size_t after_detection = lines.find('\n', lines.find("* Sequence start")) + 1;
      EXPECT_EQ(lines.substr(after_detection), verdict + copy + done) << c.what << (keep ? " -k" : "");
      // A copy is the record as read: five 0x16, the same header and name,
      // and only the bytes that were there.
      EXPECT_EQ(o.file("out.tap"), keep ? c.record : Bytes{}) << c.what;
    }
  }
}

TEST(ScreenPath, SeveralScreensKeepTheirOrderAndNames) {
  Bytes in;
  const char *names[] = {"ONE", "TWO", "THREE"};
  for (const char *n : names) {
    Bytes r = tapbytes::record(n, 0xA000, Bytes(8000, 0x40));
    in.insert(in.end(), r.begin(), r.end());
  }
  runklimp::Run o = convert(in, {"-r80"});
  std::vector<tapbytes::Record> out;
  ASSERT_TRUE(tapbytes::parse(o.file("out.tap"), out));
  ASSERT_EQ(out.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[static_cast<size_t>(i)].name, names[i]);
    EXPECT_EQ(out[static_cast<size_t>(i)].data[5], 0x80);  // STA base
  }
  EXPECT_NE(o.out.find("* Done: 3 file(s) read, 3 compressed, 0 copied, 0 skipped; page 0 use #0080-#0083.\n"),
            std::string::npos);
}

}  // namespace

namespace {

// The worked example in the README is what the program really prints.
TEST(Readme, WorkedExampleIsTheRealOutput) {
  const std::string source = KLIMP_SOURCE_DIR;
  tapbytes::Bytes readme = tapbytes::read_file(source + "/README.md");
  std::string text(readme.begin(), readme.end());
  const std::string opening = "The run prints:\n\n```\n";
  size_t from = text.find(opening);
  ASSERT_NE(from, std::string::npos);
  from += opening.size();
  size_t to = text.find("```", from);
  ASSERT_NE(to, std::string::npos);
  runklimp::Scratch s;
  runklimp::Run run = runklimp::run(KLIMP_BIN, {"-k", "examples/pictures.tap", s.path("pictures-klimp.tap")}, source);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, text.substr(from, to - from));
}

}  // namespace
