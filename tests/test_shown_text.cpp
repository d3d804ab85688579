// The text every tool prints in the same way: durations, and names and
// file names, whose control bytes must not reach the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tap/records.h"
#include "tape/timing.h"
#include "tests/support/run_klimp.h"

namespace {

TEST(ShownText, Durations) {
  struct Row {
    double seconds;
    const char *duration;
    const char *position;
  } rows[] = {
      {0, "0.0 s", "0:00.0"},
      {0.04, "0.0 s", "0:00.0"},
      {59.94, "59.9 s", "0:59.9"},
      // Rounded before the split: a minute, never "60.0 s".
      {59.95, "1 min 0.0 s", "1:00.0"},
      {60, "1 min 0.0 s", "1:00.0"},
      {67.3, "1 min 7.3 s", "1:07.3"},
      {119.94, "1 min 59.9 s", "1:59.9"},
      {119.99, "2 min 0.0 s", "2:00.0"},
      // No hours: the minutes go on.
      {3599.96, "60 min 0.0 s", "60:00.0"},
      {4500, "75 min 0.0 s", "75:00.0"},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(tape::duration_text(r.seconds), r.duration) << r.seconds;
    EXPECT_EQ(tape::position_text(r.seconds), r.position) << r.seconds;
  }
  // A difference of durations may be negative; one that rounds to nothing
  // has no sign.
  EXPECT_EQ(tape::duration_text(-1.25), "-1.3 s");  // away from 0, as the positive side
  EXPECT_EQ(tape::duration_text(-119.99), "-2 min 0.0 s");
  EXPECT_EQ(tape::duration_text(-0.04), "0.0 s");
}

TEST(ShownText, Names) {
  struct Row {
    std::string name, quoted;
  } rows[] = {
      {"", "\"\""},
      {"HELLO 2", "\"HELLO 2\""},
      {"A\x1b[2JB", "\"A?[2JB\""},
      {std::string("\0\t\n\r\x1f", 5), "\"?????\""},
      {"\x7f\x80\x9f", "\"???\""},
      // From #A0 on a byte is shown: Latin-1 letters, and UTF-8 whose
      // second byte is #A0 or above.
      {"\xa0\xff\xc3\xa9", "\"\xa0\xff\xc3\xa9\""},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(tap::quoted_name(r.name), r.quoted);
    EXPECT_EQ('"' + tap::printable_name(r.name) + '"', r.quoted);
  }
}

// A file name or a rejected option value with control bytes, as each tool
// shows it in its message.
TEST(ShownText, EveryToolShowsControlBytesAsQuestionMarks) {
  struct Row {
    const char *program;
    std::vector<std::string> args;
    const char *shown;
  } rows[] = {
      {KLIMP_VIEW_BIN, {"in\x1b[31m.tap"}, "in?[31m.tap"},
      {KLIMP_VIEW_BIN, {"--png", "p\x07ics", "in\x1b.tap"}, "in?.tap"},
      {KLIMP_WAV_BIN, {"x\x1b]0;t\x07.tap", "out.wav"}, "x?]0;t?.tap"},
      {KLIMP_WAV_BIN, {"--rate", "4\x1b[1m", "x.tap", "out.wav"}, "--rate 4?[1m"},
      {KLIMP_PIC_BIN, {"p\x1b[5m.png", "out.tap"}, "p?[5m.png"},
      {KLIMP_PIC_BIN, {"--name", "A\x07\x9b" "B", "p.png", "out.tap"}, "\"A??B\""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(tap::printable_name(row.args[0] + (row.args.size() > 1 ? " " + row.args[1] : "")));
    const runklimp::Run r = runklimp::run_case(row.program, {row.args});
    EXPECT_NE(r.status, 0);
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find(row.shown), std::string::npos) << tap::printable_name(all);
    for (unsigned char ch : all) EXPECT_FALSE(ch != '\n' && tap::printable_byte(static_cast<char>(ch)) == '?' && ch != '?');
  }
}

}  // namespace
