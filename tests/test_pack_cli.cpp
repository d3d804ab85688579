// klimp-pack as a user runs it: the command line, its inputs and outputs
// and every kind of bad one, as a table.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/run_klimp.h"
#include "tests/support/scratch_entries.h"
#include "tests/support/screens.h"
#include "tests/support/tap_bytes.h"
#include "tests/support/text.h"

namespace {

using runklimp::Bytes;
using runklimp::Files;
using tapbytes::operator+;
using scratchentries::Entry;
using scratchentries::Kind;

// Rows fill this by position, so a new field belongs at the end with a default; put anywhere else
// it would shift the values of the rows below. The last two fields have defaults because most rows
// need neither.
struct Row {
  const char *why;
  std::vector<std::string> args;
  Files before;
  int status;
  std::vector<std::string> out;  // parts of standard output (none: it stays empty)
  // Compared as a prefix, so a row can stop before a part it does not pin down. A row with a
  // failing status must still see exactly one line.
  std::string err;               // the start of the one line on standard error (none: it stays empty)
  std::set<std::string> after;   // every regular file afterwards; those of `before` keep their bytes
  std::vector<Entry> made = {};
  runklimp::Start start = {};
};

// Drops the bytes so that a row can state its result as a plain set of names; the contents are
// compared in a separate step.
std::set<std::string> names(const Files &files) {
  std::set<std::string> n;
  for (const auto &[name, bytes] : files) n.insert(name);
  return n;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Each row runs in a scratch folder of its own, so rows cannot see each other's files and may
// stand in any order. A failed EXPECT lets the later rows run, while a folder that cannot be set
// up ends the test.
TEST(KlimpPack, CommandLineFilesAndBadInputs) {
  using screens::range;
  // 8000 bytes from #A000 end at #A000 + #1F40 - 1 = #BF3F, and the 8160 bytes of the other screen
  // end at #BFDF. The result rows expect exactly these ranges.
  const Bytes screen = screens::runs_of(range(64, 127), 8000, 20, 1);
  const Bytes other = screens::runs_of(range(64, 90), 8160, 30, 2);
  // 300 is #12C, so from #0500 the record ends at #062B. With one value throughout, it packs into
  // the 12 bytes that the --at row expects.
  const Bytes code(300, 0xEA);
  // The order matters to the rows: records 1 and 3 are screens and record 2 is not, so the screens
  // of this tape are reported as 1 and 3, not 1 and 2.
  const Bytes tap = tapbytes::record("TITLE", 0xA000, screen) + tapbytes::record("LOADER", 0x0500, code) +
                    tapbytes::record("2ND PIC", 0xA000, other);
  const Bytes no_screen = tapbytes::record("LOADER", 0x0500, code);
  // 500 bytes stop well inside the first record, whose data alone is 8000 bytes, so the error has
  // to name record 1.
  const Bytes cut(tap.begin(), tap.begin() + 500);
  // Every value that can be a code, in runs.
  const std::vector<int> all = range(0, 255);
  // The list itself follows the runs, so each of its values occurs at least once, whatever values
  // the runs happen to hold.
  const Bytes every = screens::runs_of(all, 3000, 4, 3) + Bytes(all.begin(), all.end());
  const Files in{{"in.tap", tap}};
  // 768 bytes are #300: from #B400 they end at #B6FF, but from #FE00 they would end at #100FF,
  // which is the row for a block past #FFFF.
  const Files chars{{"chars.bin", screens::runs_of(range(0, 63), 768, 3, 4)}};
  // Ends the errors about the command line itself. Errors about a file's contents or about writing
  // do not carry it, and their rows end the line without it.
  const std::string fix = " (klimp-pack --help lists the options)\n";
  // The rows that need device nodes are skipped for other users, because creating such nodes takes
  // root.
  const bool root = ::geteuid() == 0;
  // Status 0 is a finished run, 1 data that leaves no value for a code, 2 a bad command line or
  // input, and 3 an output that cannot be written. Labels taken from record names show the naming
  // rule: TITLE becomes _TITLE for ca65 but stays TITLE for C and bin, and 2ND PIC, which starts
  // with a digit and holds a space, becomes _packed_2ND_PIC. The size-limit row for two outputs
  // stops its message at "o." so that either o.c or o.h may be the one that fails.
  const std::vector<Row> rows = {
      // The command line.
      {"help", {"--help"}, {}, 0, {"Usage: klimp-pack [--format ca65|xa|c|bin]", "--routine S OUT"}, "", {}},
      {"version", {"--version"}, {}, 0, {"klimp-pack v"}, "", {}},
      {"nothing given", {}, {}, 2, {}, "klimp-pack: no input and no output given" + fix, {}},
      {"one file", {"in.tap"}, in, 2, {}, "klimp-pack: two files are needed, INPUT and OUTPUT, not 1" + fix, {"in.tap"}},
      {"unknown option", {"--bogus", "in.tap", "o.s"}, in, 2, {}, "klimp-pack: unknown option --bogus" + fix, {"in.tap"}},
      {"unknown format", {"--format", "asm", "in.tap", "o.s"}, in, 2, {},
       "klimp-pack: --format asm: the formats are ca65, xa, c and bin" + fix, {"in.tap"}},
      {"a label that is no identifier", {"--label", "2nd", "in.tap", "o.s"}, in, 2, {}, "klimp-pack: --label 2nd: a label is",
       {"in.tap"}},
      {"a label that is a keyword", {"--label", "int", "in.tap", "o.s"}, in, 2, {}, "klimp-pack: --label int: a label is",
       {"in.tap"}},
      {"--at past #FFFF", {"--at", "#10000", "chars.bin", "o.s"}, chars, 2, {}, "klimp-pack: --at #10000: past #FFFF" + fix,
       {"chars.bin"}},
      {"--at no address", {"--at", "B400", "chars.bin", "o.s"}, chars, 2, {},
       "klimp-pack: --at B400: an address is #HHHH, $HHHH, 0xHHHH or decimal" + fix, {"chars.bin"}},
      {"--routine of no kind", {"--routine", "cc65", "k.s"}, {}, 2, {},
       "klimp-pack: --routine cc65: the routine comes as ca65, xa or h" + fix, {}},
      // Inputs that cannot be packed.
      {"missing input", {"gone.tap", "o.s"}, {}, 2, {}, "klimp-pack: gone.tap: cannot open: No such file or directory\n", {}},
      {"a name with a control byte, shown as '?'", {"gone\x1b[2J.tap", "o.s"}, {}, 2, {},
       "klimp-pack: gone?[2J.tap: cannot open: No such file or directory\n", {}},
      {"a folder", {"sub", "o.s"}, {}, 2, {}, "klimp-pack: sub: cannot open: Is a directory\n", {}, {{"sub", Kind::folder}}},
      {"no TAP file", {"notes.txt", "o.s"}, {{"notes.txt", Bytes{'h', 'i', '\n'}}}, 2, {},
       "klimp-pack: notes.txt: no TAP record found\n", {"notes.txt"}},
      {"a record cut short", {"cut.tap", "o.s"}, {{"cut.tap", cut}}, 2, {},
       "klimp-pack: cut.tap: record 1 \"TITLE\" is cut short\n", {"cut.tap"}},
      {"no screen record", {"code.tap", "o.s"}, {{"code.tap", no_screen}}, 2, {},
       "klimp-pack: code.tap: no HIRES screen record among its 1 (--record N --at ADDR packs another record)\n",
       {"code.tap"}},
      {"a record that is no screen, without --at", {"--record", "2", "in.tap", "o.s"}, in, 2, {},
       "klimp-pack: in.tap: record 2 \"LOADER\" (#0500-#062B, 300 bytes) is no HIRES screen; --at ADDR packs its bytes for "
       "ADDR\n",
       {"in.tap"}},
      {"no such record number", {"--record", "4", "in.tap", "o.s"}, in, 2, {},
       "klimp-pack: in.tap: no record 4 (it holds 3 records)\n", {"in.tap"}},
      {"no such record name", {"--record", "TITEL", "in.tap", "o.s"}, in, 2, {},
       "klimp-pack: in.tap: no record named \"TITEL\"\n", {"in.tap"}},
      {"a block past #FFFF", {"--at", "#FE00", "chars.bin", "o.s"}, chars, 2, {},
       "klimp-pack: chars.bin: 768 bytes from #FE00 run past #FFFF\n", {"chars.bin"}},
      {"an empty file", {"--at", "#B400", "e.bin", "o.s"}, {{"e.bin", {}}}, 2, {},
       "klimp-pack: e.bin: is empty, nothing to pack\n", {"e.bin"}},
      {"several screens into one binary", {"--format", "bin", "in.tap", "o.bin"}, in, 2, {},
       "klimp-pack: in.tap: holds 2 screen records and --format bin takes one (--record N|NAME chooses it)\n", {"in.tap"}},
      {"data with no free value", {"--at", "#0400", "every.bin", "o.s"}, {{"every.bin", every}}, 1, {},
       "klimp-pack: every.bin: its bytes leave no value free for a code (every value but 24-31 and 152-159 occurs)\n",
       {"every.bin"}},
      // Outputs that cannot be written.
      {"output folder missing", {"in.tap", "none/o.s"}, in, 3, {}, "klimp-pack: none/o.s: cannot write: No such file or directory\n",
       {"in.tap"}},
      {"an output that is a folder", {"in.tap", "sub"}, in, 3, {}, "klimp-pack: sub: cannot write: Is a directory\n", {"in.tap"},
       {{"sub", Kind::folder}}},
      {"the output is the input", {"--format", "bin", "--record", "1", "in.tap", "in.tap"}, in, 3, {},
       "klimp-pack: in.tap: is the input file\n", {"in.tap"}},
      {"an output that links to the input", {"in.tap", "o.s"}, in, 3, {}, "klimp-pack: o.s: is the input file\n", {"in.tap"},
       {{"o.s", Kind::link, "in.tap"}}},
      {"the C header over the input", {"--format", "c", "--at", "#B400", "o.h", "o.c"}, {{"o.h", Bytes(64, 'h')}}, 3, {},
       "klimp-pack: o.h: is the input file\n", {"o.h"}},
      {"one file for two outputs", {"--routine", "ca65", "k.s", "in.tap", "./k.s"}, in, 3, {},
       "klimp-pack: k.s: named for two outputs\n", {"in.tap"}},
      {"the file-size limit", {"in.tap", "o.s"}, in, 3, {}, "klimp-pack: o.s: cannot write: File too large\n", {"in.tap"}, {},
       {.file_size_limit = 2000}},
      {"the file-size limit on the second of two", {"--format", "c", "--record", "1", "in.tap", "o.c"}, in, 3, {},
       "klimp-pack: o.", {"in.tap"}, {}, {.file_size_limit = 4000}},
      // The file the messages go to: the source would mix with them.
      {"standard output", {"--record", "1", "in.tap", "/proc/self/fd/1"}, in, 3, {},
       "klimp-pack: /proc/self/fd/1: cannot write: it is standard output, where the messages go\n", {"in.tap"}},
      {"a full device", {"--format", "bin", "--record", "1", "in.tap", "full"}, in, 3, {},
       "klimp-pack: full: cannot write: No space left on device\n", {"in.tap"}, {{"full", Kind::full_device}}},
      // Results.
      {"every screen of a TAP file", {"in.tap", "o.s"}, in, 0,
       {"record 1 \"TITLE\": #A000-#BF3F, 8000 bytes, packed in ", " as _TITLE\n",
        "record 3 \"2ND PIC\": #A000-#BFDF, 8160 bytes, packed in ", " as _packed_2ND_PIC\n"},
       "", {"in.tap", "o.s"}},
      {"one record by name, for xa", {"--format", "xa", "--record", "TITLE", "--label", "title", "in.tap", "o.s"}, in, 0,
       {"record 1 \"TITLE\": #A000-#BF3F, 8000 bytes, packed in ", " as title\n"}, "", {"in.tap", "o.s"}},
      {"a record that is no screen, with --at", {"--record", "2", "--at", "0x1000", "in.tap", "o.s"}, in, 0,
       {"record 2 \"LOADER\": #1000-#112B, 300 bytes, packed in 12 as _LOADER\n"}, "", {"in.tap", "o.s"}},
      {"a label for several records", {"--format", "c", "--label", "pic", "in.tap", "pics.c"}, in, 0, {" as pic_1\n", " as pic_3\n"},
       "", {"in.tap", "pics.c", "pics.h"}},
      {"a file at an address", {"--format", "bin", "--at", "$B400", "chars.bin", "chars.pk"}, chars, 0,
       {"chars.bin: #B400-#B6FF, 768 bytes, packed in "}, "", {"chars.bin", "chars.pk"}},
      {"the routine alone", {"--routine", "ca65", "klimp.s", "--routine", "xa", "klimp_xa.s", "--routine", "h", "klimp.h"}, {},
       0, {}, "", {"klimp.s", "klimp_xa.s", "klimp.h"}},
      {"through a link, the file it leads to", {"--record", "1", "in.tap", "o.s"}, {{"in.tap", tap}, {"real.s", {}}}, 0,
       {" as _TITLE\n"}, "", {"in.tap", "real.s"}, {{"o.s", Kind::link, "real.s"}}},
      // Any name the folder takes: the temporary file's name is short.
      {"the longest name", {"--format", "c", "--record", "1", "in.tap", std::string(253, 'o') + ".c"}, in, 0, {" as TITLE\n"},
       "", {"in.tap", std::string(253, 'o') + ".c", std::string(253, 'o') + ".h"}},
      {"into a device", {"--format", "bin", "--record", "1", "in.tap", "null"}, in, 0, {" as TITLE\n"}, "", {"in.tap"},
       {{"null", Kind::null_device}}},
  };
  for (const Row &c : rows) {
    if (scratchentries::needs_root(c.made) && !root) {
      std::printf("skipped without root (device nodes): %s\n", c.why);
      continue;
    }
    runklimp::Scratch s;
    // Once one step fails, the && keeps the later ones from running, and the assertion after the
    // loops reports the row.
    bool made = true;
    for (const auto &[name, bytes] : c.before) made = made && s.write(name, bytes);
    for (const Entry &e : c.made) made = made && scratchentries::make(s, e);
    ASSERT_TRUE(made) << c.why;
    // The inputs are already in the scratch folder, so the member between the arguments and the
    // start settings stays empty.
    const runklimp::Run r = s.run(KLIMP_PACK_BIN, {c.args, {}, c.start});
    EXPECT_EQ(r.status, c.status) << c.why << "\n" << r.out << r.err;
    for (const std::string &part : c.out) EXPECT_TRUE(has(r.out, part)) << c.why << ": no \"" << part << "\" in\n" << r.out;
    // A row without parts asserts silence; without this check the loop above would accept whatever
    // was printed.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "") << c.why;
    }
    if (c.err.empty() && c.status == 0) {
      EXPECT_EQ(r.err, "") << c.why;
    } else {
      // rfind with position 0 can match only at the very start, so the result is 0 for a matching
      // prefix and npos otherwise.
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.why << ": standard error is\n" << r.err;
      EXPECT_EQ(text::lines(r.err).size(), 1u) << c.why << "\n" << r.err;
    }
    // The whole set is compared, so a leftover temporary file fails the row just as a missing
    // output does.
    EXPECT_EQ(names(r.after), c.after) << c.why << "\n" << r.err;
    // Only failed runs are held to unchanged inputs, because a good run may replace a file that
    // was there before: real.s starts empty and is written through the link o.s.
    if (c.status != 0) {
      for (const auto &[name, bytes] : c.before) {
        EXPECT_EQ(r.file(name), bytes) << c.why << ": " << name << " changed";
      }
    }
    // Links, folders and devices are not regular files and so do not show in the set of names;
    // they are checked here one by one.
    for (const Entry &e : c.made) EXPECT_TRUE(scratchentries::still_there(s, e)) << c.why << ": " << e.name << " is not what it was";
  }
}

// A stop signal ends the run by itself (the shell sees 128 + its number),
// here while an output, a named pipe nobody reads, keeps the open waiting:
// the pipe stays a pipe, and no file is left beside it, neither of the
// pipe's output nor of the outputs before it, whose temporary files are in
// flight meanwhile.
TEST(KlimpPack, AStopSignalLeavesNothingBehind) {
  // The second row names no input file: --routine alone gives three outputs, and the pipe comes
  // last so that two of them precede it.
  const struct {
    const char *why;
    std::vector<std::string> args;
  } rows[] = {
      {"the pipe first", {"--format", "c", "in.tap", "pipe"}},
      {"two files in flight before the pipe",
       {"--routine", "ca65", "k.s", "--routine", "xa", "k_xa.s", "--routine", "h", "pipe"}},
  };
  for (const auto &c : rows) {
    runklimp::Scratch s;
    // Written for both rows, though only the first reads it, so that the same set of names is
    // expected after each.
    ASSERT_TRUE(s.write("in.tap", tapbytes::record("TITLE", 0xA000, screens::runs_of(screens::range(64, 127), 8000, 20, 1))));
    // Opening a named pipe for writing waits until somebody opens it for reading, which holds the
    // program at a known place.
    ASSERT_EQ(::mkfifo(s.path("pipe").c_str(), 0644), 0);
    runklimp::Start start;
    start.while_running = [](pid_t pid) {
      // Gives the program time to start and reach the waiting open before the signal is sent.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::kill(pid, SIGTERM);
    };
    const runklimp::Run r = s.run(KLIMP_PACK_BIN, {c.args, {}, start});
    // SIGTERM is 15, so the expected status is 143.
    EXPECT_EQ(r.status, 128 + SIGTERM) << c.why << "\n" << r.err;
    EXPECT_EQ(names(r.after), (std::set<std::string>{"in.tap"})) << c.why;
    struct stat st {};
    // lstat looks at the name itself, so a regular file or a link put in the pipe's place would be
    // noticed.
    EXPECT_TRUE(::lstat(s.path("pipe").c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << c.why;
  }
}

// The bytes a data file gives its assembler or compiler: every number
// after `lead` on the lines that start with it.
Bytes numbers(const std::string &text, const std::string &lead, const std::string &prefix) {
  Bytes out;
  for (const std::string &line : text::lines(text)) {
    // Labels, directives and remarks start differently and are passed over; only lines with this
    // exact indentation and keyword count.
    if (line.rfind(lead, 0) != 0) continue;
    // The search begins at the start of the line, not after the lead, because the C lead already
    // ends in the 0x of its first number. Two hex digits must follow each prefix: "$2C,$01" gives
    // 2C and then 01, and stoi throws if no digit follows.
    for (std::size_t at = line.find(prefix); at != std::string::npos; at = line.find(prefix, at + 1))
      out.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(at + prefix.size(), 2), nullptr, 16)));
  }
  return out;
}

// What the data files hold: the packed block under its label, as each
// assembler and C take it, the same bytes in every format, behind the
// header that names the block's length and address.
TEST(KlimpPack, EveryFormatHoldsTheSameBlock) {
  runklimp::Scratch s;
  ASSERT_TRUE(s.write("d.bin", screens::runs_of(screens::range(64, 70), 300, 9, 5)));
  // The four runs share one folder and differ only in format and output name; the c run writes o.h
  // beside o.c.
  for (const char *format : {"bin", "ca65", "xa", "c"}) {
    const runklimp::Run r =
        s.run(KLIMP_PACK_BIN, {{"--format", format, "--label", "level", "--at", "#2001", "d.bin", std::string("o.") + format}});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const Bytes block = s.read("o.bin");
  // Must stop the test if it fails, since the next line takes four bytes from the front.
  ASSERT_GT(block.size(), 8u);
  // Both words are stored low byte first: the length 300 is #012C, giving 2C 01, and the address
  // #2001 gives 01 20.
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), (Bytes{0x2C, 0x01, 0x01, 0x20}));
  auto text = [&](const std::string &name) {
    const Bytes b = s.read(name);
    return std::string(b.begin(), b.end());
  };
  const std::string ca65 = text("o.ca65"), xa = text("o.xa"), c = text("o.c"), h = text("o.h");
  EXPECT_EQ(numbers(ca65, "        .byte ", "$"), block);
  EXPECT_EQ(numbers(xa, "        .byt ", "$"), block);
  EXPECT_EQ(numbers(c, "    0x", "0x"), block);
  // The label gains an underscore here because cc65 puts one before C names, so C code can refer
  // to it as level.
  EXPECT_TRUE(has(ca65, "        .export _level\n") && has(ca65, "        .segment \"RODATA\"\n") && has(ca65, "\n_level:\n"))
      << ca65;
  EXPECT_TRUE(has(xa, "\nlevel:\n")) << xa;
  // The array size counts the whole block with its header, not the 300 bytes it unpacks to.
  const std::string size = std::to_string(block.size());
  EXPECT_TRUE(has(c, "#include \"o.h\"\n") && has(c, "const unsigned char level[" + size + "] = {\n")) << c;
  EXPECT_TRUE(has(h, "extern const unsigned char level[" + size + "];\n") && has(h, "#ifndef O_H\n")) << h;
}

}  // namespace
