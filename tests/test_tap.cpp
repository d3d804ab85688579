// TAP framing, record classes and numbering, seen from outside: small TAP
// files built byte by byte go through the klimp executable, and both its
// standard output and the file it writes are compared exactly.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/run_klimp.h"
#include "tests/support/tap_bytes.h"

namespace {

using tapbytes::Bytes;
using namespace messages;

using tapbytes::operator+;

Bytes fill(int count, std::uint8_t value) { return Bytes(static_cast<size_t>(count), value); }

// Bytes that differ from their neighbours and contain no lead-in.
Bytes ramp(int count, std::uint8_t first = 0x30) {
  Bytes b;
  for (int i = 0; i < count; ++i) b.push_back(static_cast<std::uint8_t>(first + i));
  return b;
}

using tapbytes::lead_in;

// The nine header bytes. The pass-through bytes are set to values a copy
// cannot invent.
Bytes header(int start, int end) {
  return {0x5A, 0x01, 0x80, 0xC7, static_cast<std::uint8_t>(end >> 8), static_cast<std::uint8_t>(end & 0xFF),
          static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start & 0xFF), 0xA5};
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A record with the header above; `end` defaults to the last byte of
// `data`. Five 0x16, as the converter writes it whatever the input had.
Bytes rec(const std::string &name, int start, const Bytes &data, int end = -1) {
  if (end < 0) end = start + static_cast<int>(data.size()) - 1;
  return tapbytes::framed(header(start, end), name, data);
}

// The same record behind a lead-in of `syncs` 0x16.
Bytes synced(int syncs, const std::string &name, int start, const Bytes &data) {
  return tapbytes::framed(header(start, start + static_cast<int>(data.size()) - 1), name, data, syncs);
}

// A BASIC program far below the HIRES area.
const Bytes basic_data = ramp(16);
Bytes basic(const std::string &name) { return rec(name, 0x0501, basic_data); }
std::string skip_basic(int num, const std::string &name) { return skipping(num, name, 0x0501, 0x0510); }
std::string copy_basic(int num, const std::string &name) { return copying(num, name, 0x0501, 0x0510); }

// A one-byte screen at #BF3F: a screen by its addresses, but too late to
// save room. Its only value 0 leaves the longest free run in the +128
// order, from value 32 on.
Bytes tiny_screen(const std::string &name) { return rec(name, 0xBF3F, {0x00}); }
std::string tiny_screen_lines(int num, const std::string &name) {
  return screen_detected(num, name, 1, 0xBF3F, 0xBF3F) + "* Sequence start: 32 ($20)   Length: 192   +128 (y/n): y\n" +
         not_compressed(name);
}

// A uniform picture, which always saves room.
Bytes flat_screen(const std::string &name, int start, int end) {
  return rec(name, start, fill(end - start + 1, 0x40), end);
}

std::string name_of(int length) {
  std::string n;
  for (int i = 0; i < length; ++i) n.push_back(static_cast<char>('A' + i % 26));
  return n;
}

// Standard output, either exact or, for screens that the encoder compresses,
// its first lines and its last lines.
struct Out {
  std::string head;
  std::string tail;
  bool exact = true;
};
Out exactly(const std::string &text) { return {text, "", true}; }
Out begins_ends(const std::string &head, const std::string &tail) { return {head, tail, false}; }

struct TapCase {
  const char *label;
  Bytes input;
  bool keep;  // run with -k
  Out out;
  std::optional<Bytes> output;  // exact output file, when the test knows it
  int output_records = -1;      // else the number of records in it
  std::vector<std::string> options = {};
};

const Bytes garbage = {0x00, 0x24, 0x41, 0x16, 0x41, 0xFF, 0x24};
const Bytes short_data = ramp(22);  // 10 bytes less than the header says

const std::vector<TapCase> framing_cases = {
    {"GarbageBeforeFirstRecordIsSkipped", garbage + synced(5, "A", 0x0501, basic_data), true,
     exactly(copy_basic(1, "A") + done(1, 0, 1, 0)), basic("A")},
    {"GarbageBetweenRecordsIsSkipped", basic("A") + garbage + synced(8, "B", 0x0501, basic_data), true,
     exactly(copy_basic(1, "A") + copy_basic(2, "B") + done(2, 0, 2, 0)), basic("A") + basic("B")},
    // The second 0x16 is read as the byte after the first, then examined again.
    {"TwoSyncsAndDollarAreOneLeadIn", synced(2, "A", 0x0501, basic_data), true,
     exactly(copy_basic(1, "A") + done(1, 0, 1, 0)), basic("A")},
    {"ThreeSyncsAndDollarAreOneLeadIn", synced(3, "A", 0x0501, basic_data), true,
     exactly(copy_basic(1, "A") + done(1, 0, 1, 0)), basic("A")},
    {"SingleSyncAndDollarIsALeadIn", synced(1, "A", 0x0501, basic_data), true,
     exactly(copy_basic(1, "A") + done(1, 0, 1, 0)), basic("A")},
    {"LeadInFoundAtSecondSync", Bytes{0x16, 0x41} + synced(1, "A", 0x0501, basic_data), true,
     exactly(copy_basic(1, "A") + done(1, 0, 1, 0)), basic("A")},
    {"SyncAsLastByteEndsTheSearch", basic("A") + Bytes{0x16}, true, exactly(copy_basic(1, "A") + done(1, 0, 1, 0)),
     basic("A")},
    {"NoLeadInAtAll", Bytes{0x41, 0x24, 0x16, 0x41, 0x16}, true, exactly(done(0, 0, 0, 0)), Bytes{}},
    // A wrong block size would find the 16 24 at its end as a record.
    {"DataBlockEndingAtEndOfFileIsReadInFull", rec("A", 0x0501, ramp(14) + Bytes{0x16, 0x24}), true,
     exactly(copy_basic(1, "A") + done(1, 0, 1, 0)), rec("A", 0x0501, ramp(14) + Bytes{0x16, 0x24})},
    {"BlockTenBytesShortIsSkippedAfterTheWarning", basic("A") + rec("B", 0x0501, short_data, 0x0520), false,
     exactly(skip_basic(1, "A") + size_warning(2) + skipping(2, "B", 0x0501, 0x0520) + done(2, 0, 0, 2)), Bytes{}},
    {"BlockTenBytesShortIsCopiedAsRead", basic("A") + rec("B", 0x0501, short_data, 0x0520), true,
     exactly(copy_basic(1, "A") + size_warning(2) + copying(2, "B", 0x0501, 0x0520) + done(2, 0, 2, 0)),
     basic("A") + rec("B", 0x0501, short_data, 0x0520)},
    {"EndOneBelowStartIsAnEmptyBlock", rec("E", 0x0600, {}, 0x05FF) + basic("B"), true,
     exactly(copying(1, "E", 0x0600, 0x05FF) + copy_basic(2, "B") + done(2, 0, 2, 0)),
     rec("E", 0x0600, {}, 0x05FF) + basic("B")},
    {"EndTwoBelowStartGetsTheWarning", rec("E", 0x0600, {}, 0x05FE) + basic("B"), true,
     exactly(size_warning(1) + copying(1, "E", 0x0600, 0x05FE) + copy_basic(2, "B") + done(2, 0, 2, 0)),
     rec("E", 0x0600, {}, 0x05FE) + basic("B")},
    {"FileEndingWithALeadInReadsAnAllFFRecord", basic("A") + Bytes{0x16, 0x24}, false,
     exactly(skip_basic(1, "A") + size_warning(2) + skipping(2, "\xFF", 0xFFFF, 0xFFFF) + done(2, 0, 0, 2)), Bytes{}},
    {"FileEndingWithALeadInIsCopiedAsAllFF", basic("A") + Bytes{0x16, 0x24}, true,
     exactly(copy_basic(1, "A") + size_warning(2) + copying(2, "\xFF", 0xFFFF, 0xFFFF) + done(2, 0, 2, 0)),
     basic("A") + lead_in(5) + fill(10, 0xFF) + Bytes{0x00}},
    {"FileEndingInsideTheHeader", basic("A") + lead_in(1) + Bytes{0x5A, 0x01, 0x80}, true,
     exactly(copy_basic(1, "A") + size_warning(2) + copying(2, "\xFF", 0xFFFF, 0xFFFF) + done(2, 0, 2, 0)),
     basic("A") + lead_in(5) + Bytes{0x5A, 0x01, 0x80} + fill(7, 0xFF) + Bytes{0x00}},
    {"FileEndingInsideTheName", basic("A") + lead_in(1) + header(0x0501, 0x0510) + text("NA"), true,
     exactly(copy_basic(1, "A") + size_warning(2) + copying(2, "NA\xFF", 0x0501, 0x0510) + done(2, 0, 2, 0)),
     basic("A") + lead_in(5) + header(0x0501, 0x0510) + text("NA") + Bytes{0xFF, 0x00}},
};

// A name of terminal commands (clear screen, carriage return) and of the
// bytes on both sides of each control range: 1, 31 | 32, 126 | 127, 128,
// 155 (CSI), 159 | 160, 255. The messages show each control byte as '?';
// the tape keeps the name as it was.
const std::string control_name = "\x1B[2J\rA\x01\x1F \x7E\x7F\x80\x9B\x9F\xA0\xFF";
const std::string control_shown = "?[2J?A?? ~????\xA0\xFF";
// One record for each message that names a record.
const Bytes control_records =
    basic(control_name) + flat_screen(control_name, 0xA000, 0xBF00) + tiny_screen(control_name);

const std::vector<TapCase> name_cases = {
    {"NameOf39BytesIsKept", rec(name_of(39), 0x0501, basic_data) + basic("B"), true,
     exactly(copy_basic(1, name_of(39)) + copy_basic(2, "B") + done(2, 0, 2, 0)),
     rec(name_of(39), 0x0501, basic_data) + basic("B")},
    {"NameOf40BytesIsCutTo39", rec(name_of(40), 0x0501, basic_data) + basic("B"), true,
     exactly(name_warning(1) + copy_basic(1, name_of(39)) + copy_basic(2, "B") + done(2, 0, 2, 0)),
     rec(name_of(39), 0x0501, basic_data) + basic("B")},
    {"NameOf100BytesIsCutTo39", basic("A") + rec(name_of(100), 0x0501, basic_data) + basic("C"), true,
     exactly(copy_basic(1, "A") + name_warning(2) + copy_basic(2, name_of(39)) + copy_basic(3, "C") +
             done(3, 0, 3, 0)),
     basic("A") + rec(name_of(39), 0x0501, basic_data) + basic("C")},
    {"LongNameThenShortBlockWarnsTwice", rec(name_of(100), 0x0501, short_data, 0x0520), true,
     exactly(name_warning(1) + size_warning(1) + copying(1, name_of(39), 0x0501, 0x0520) + done(1, 0, 1, 0)),
     rec(name_of(39), 0x0501, short_data, 0x0520)},
    {"LongNameRunningIntoEndOfFile", lead_in(1) + header(0x0501, 0x0510) + text(name_of(50)), true,
     exactly(name_warning(1) + size_warning(1) + copying(1, name_of(39), 0x0501, 0x0510) + done(1, 0, 1, 0)),
     lead_in(5) + header(0x0501, 0x0510) + text(name_of(39)) + Bytes{0x00}},
    {"ControlBytesOfSkippedRecordsPrintAsQuestionMarks", control_records, false,
     exactly(skip_basic(1, control_shown) + skipping_end(2, control_shown, 0xBF00) +
             tiny_screen_lines(3, control_shown) + done(3, 0, 0, 3)),
     Bytes{}},
    {"ControlBytesOfCopiedRecordsPrintAsQuestionMarks", control_records, true,
     exactly(copy_basic(1, control_shown) + copying_end(2, control_shown, 0xBF00) +
             tiny_screen_lines(3, control_shown) + copying_screen(3, control_shown, 0xBF3F, 0xBF3F) +
             done(3, 0, 3, 0)),
     control_records},
    {"ControlBytesOfACompressedScreenPrintAsQuestionMarks", flat_screen(control_name, 0xA000, 0xBF3F), false,
     begins_ends(screen_detected(1, control_shown, 8000, 0xA000, 0xBF3F), done(1, 1, 0, 0)), std::nullopt, 1},
};

const std::vector<TapCase> class_cases = {
    {"EmptyInput", Bytes{}, false, exactly(done(0, 0, 0, 0)), Bytes{}},
    {"EmptyInputKept", Bytes{}, true, exactly(done(0, 0, 0, 0)), Bytes{}},
    {"BasicOnlyIsSkipped", basic("PROG"), false, exactly(skip_basic(1, "PROG") + done(1, 0, 0, 1)), Bytes{}},
    {"BasicOnlyIsCopied", basic("PROG"), true, exactly(copy_basic(1, "PROG") + done(1, 0, 1, 0)), basic("PROG")},
    {"EndInsidePictureIsSkipped", flat_screen("P", 0xA000, 0xBF00), false,
     exactly(skipping_end(1, "P", 0xBF00) + done(1, 0, 0, 1)), Bytes{}},
    {"EndInsidePictureIsCopied", flat_screen("P", 0xA000, 0xBF00), true,
     exactly(copying_end(1, "P", 0xBF00) + done(1, 0, 1, 0)), flat_screen("P", 0xA000, 0xBF00)},
    {"EndOneBeforePictureEndIsClassMinusOne", flat_screen("P", 0x9FFF, 0xBF3E), false,
     exactly(skipping_end(1, "P", 0xBF3E) + done(1, 0, 0, 1)), Bytes{}},
    {"PictureWithoutTextLinesIsAScreen", flat_screen("S", 0xA000, 0xBF3F), false,
     begins_ends(screen_detected(1, "S", 8000, 0xA000, 0xBF3F), done(1, 1, 0, 0)), std::nullopt, 1},
    {"WholeAreaWithTextLinesIsAScreen", flat_screen("S", 0x9FFF, 0xBFDF), false,
     begins_ends(screen_detected(1, "S", 8161, 0x9FFF, 0xBFDF), done(1, 1, 0, 0)), std::nullopt, 1},
    {"EndOnePastTextLinesIsNoScreen", flat_screen("P", 0x9FFF, 0xBFE0), false,
     exactly(skipping(1, "P", 0x9FFF, 0xBFE0) + done(1, 0, 0, 1)), Bytes{}},
    {"StartOneBeforeAreaIsNoScreen", flat_screen("P", 0x9FFE, 0xBFDF), false,
     exactly(skipping(1, "P", 0x9FFE, 0xBFDF) + done(1, 0, 0, 1)), Bytes{}},
    {"StartOnePastPictureIsNoScreen", flat_screen("P", 0xBF40, 0xBF67), false,
     exactly(skipping(1, "P", 0xBF40, 0xBF67) + done(1, 0, 0, 1)), Bytes{}},
    {"LateScreenThatSavesNoRoomIsDropped", tiny_screen("S"), false,
     exactly(tiny_screen_lines(1, "S") + done(1, 0, 0, 1)), Bytes{}},
    {"LateScreenThatSavesNoRoomIsCopied", tiny_screen("S"), true,
     exactly(tiny_screen_lines(1, "S") + copying_screen(1, "S", 0xBF3F, 0xBF3F) + done(1, 0, 1, 0)),
     tiny_screen("S")},
    {"EndBelowStartAbovePictureIsClassMinusOne", rec("P", 0xC000, {}, 0x0400) + basic("B"), false,
     exactly(size_warning(1) + skipping_end(1, "P", 0x0400) + skip_basic(2, "B") + done(2, 0, 0, 2)), Bytes{}},
    {"ScreenAndProgramKept", basic("A") + flat_screen("S", 0xA000, 0xBFDF), true,
     begins_ends(copy_basic(1, "A") + screen_detected(2, "S", 8160, 0xA000, 0xBFDF), done(2, 1, 1, 0)), std::nullopt,
     2},
    // Numbers run over every record found, whatever becomes of it.
    {"RecordsAreNumberedInOrderFound",
     basic("A") + tiny_screen("S") + flat_screen("M", 0xA000, 0xBF00) + basic("D") +
         rec("E", 0x0501, short_data, 0x0520),
     true,
     exactly(copy_basic(1, "A") + tiny_screen_lines(2, "S") + copying_screen(2, "S", 0xBF3F, 0xBF3F) +
             copying_end(3, "M", 0xBF00) + copy_basic(4, "D") + size_warning(5) + copying(5, "E", 0x0501, 0x0520) +
             done(5, 0, 5, 0)),
     basic("A") + tiny_screen("S") + flat_screen("M", 0xA000, 0xBF00) + basic("D") +
         rec("E", 0x0501, short_data, 0x0520)},
    {"RelocationNamesItsFourBytes", basic("PROG"), false, exactly(skip_basic(1, "PROG") + done(1, 0, 0, 1, 0x05)),
     Bytes{}, -1, {"-r05"}},
};

// Names the case, not its bytes, in test listings.
void PrintTo(const TapCase &c, std::ostream *os) { *os << c.label; }

class TapRun : public testing::TestWithParam<TapCase> {};

TEST_P(TapRun, OutputAndFileAreExact) {
  const TapCase &c = GetParam();
  std::vector<std::string> options = c.options;
  if (c.keep) options.push_back("-k");
  runklimp::Run r = runklimp::run_case(KLIMP_BIN, runklimp::conversion(options, c.input));
  EXPECT_EQ(r.status, 0);
  if (c.out.exact) {
    EXPECT_EQ(r.out, c.out.head);
  } else {
    EXPECT_EQ(r.out.substr(0, c.out.head.size()), c.out.head) << r.out;
    ASSERT_GE(r.out.size(), c.out.tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.out.tail.size()), c.out.tail) << r.out;
  }
  Bytes written = r.file("out.tap");
  if (c.output) {
    EXPECT_EQ(written, *c.output);
  }
  if (c.output_records >= 0) {
    std::vector<tapbytes::Record> records;
    ASSERT_TRUE(tapbytes::parse(written, records));
    EXPECT_EQ(static_cast<int>(records.size()), c.output_records);
  }
  EXPECT_EQ(r.file("in.tap"), c.input);
}

std::string label(const testing::TestParamInfo<TapCase> &info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Framing, TapRun, testing::ValuesIn(framing_cases), label);
INSTANTIATE_TEST_SUITE_P(LongNames, TapRun, testing::ValuesIn(name_cases), label);
INSTANTIATE_TEST_SUITE_P(ClassesAndNumbers, TapRun, testing::ValuesIn(class_cases), label);

}  // namespace
