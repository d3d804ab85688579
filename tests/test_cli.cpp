// The command line, as a table: each row gives the arguments, the files in
// the folder before the run, the exact standard output, the exit status and
// the folder afterwards. Files a row does not name afterwards must be as
// they were, and no other file may appear.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/run_klimp.h"
#include "tests/support/scratch_entries.h"
#include "tests/support/tap_bytes.h"

namespace {

namespace fs = std::filesystem;
using tapbytes::Bytes;
using namespace messages;

// --- Expected texts -------------------------------------------------------

// The help text written out again on purpose, as an oracle: a test that
// took it from driver/cli.cpp would pass whatever the program printed.
std::string help() {
  const char *const lines[] = {
      "\nUsage: KLIMP [-rxx] <input.TAP file> <output.TAP file>\n",
      "Produces self-extracting RLE compressed HIRES TAP file from any HIRES picture",
      "from the input file. Set the Oric in HIRES to load back the compressed files.",
      "Will work with ROM 1.1 from tape or disk, and ROM 1.0 from disk (not tape",
      "because of the bug displaying 'Loading' in the middle of HIRES screen).\n",
      "Options: -rXX 'relocate': you can choose the exact page 0 location for KLIMP",
      "              working variables (4 bytes). Must be in hexadecimal, for instance",
      "              '-r9F', '-r01', ... Default uses '-r00' (so #00-#03).\n",
      "         -k   keep all files from input TAP file into output TAP file.",
      "Notes:",
      " - input file start address must be somewhere in the HIRES area (#9FFF-#BF3F)",
      " - input file end address must be between #BF3F included (end of Hires picture)",
      "    and #BFDF included (end of bottom TEXT lines)",
      " - KLIMP will keep the bottom text lines if they exist, but won't compress them",
      " - KLIMP will keep the loading name of the input file",
      " - KLIMP will search for all HIRES pictures in a TAP file, skipping programs",
      " - << KLIMP will not compress if final size is bigger than original size >>",
      " - output file will only hold compressed screens, unless '-k' is used",
  };
  std::string s;
  for (const char *line : lines) s += std::string(line) + "\n";
  return s;
}

// Deliberately literal: the version line exactly as users see it. It changes
// with the project version in CMakeLists.txt, on purpose by hand.
const std::string version = "(v1.1b - 03/2026)\n";

std::string bad_parameter(const std::string &arg) {
  return "Bad parameter: " + arg +
         "\nUsage: [-rxx] <input.TAP file> <output.TAP file>\n(run the program without parameters for help)\n";
}

const std::string example_lines =
    "Example: -r05 relocates KLIMP variables in $05 (in page 0).\n"
    "              (default page 0 use is $00).\n";

std::string bad_relocation(const std::string &arg) { return "Bad relocation parameter: " + arg + "\n" + example_lines; }
std::string short_relocation(const std::string &arg) {
  return "Bad relocation parameter: " + arg + ".\n" + example_lines;
}

std::string same_file(const std::string &in) {
  return "ERROR: Destination file must be different from input file ! (" + in + ")\n\n";
}
std::string cannot_open(const std::string &in) { return "Cannot open " + in + " file (does not exit, or in use)\n\n"; }
std::string cannot_create(const std::string &out) { return "Cannot create " + out + " file (currently in use?)\n\n"; }
std::string same_as_stdout(const std::string &out) {
  return "ERROR: Destination file must be different from standard output ! (" + out + ")\n\n";
}
std::string cannot_write(const std::string &out, int err) {
  return "ERROR: Cannot write " + out + " file (" + std::strerror(err) + ")\n\n";
}
std::string input_changed(const std::string &in) {
  return "ERROR: Cannot read " + in + " file (it changed while it was read)\n\n";
}

// --- Fixtures -------------------------------------------------------------

// A program (no screen) in the input and one in the output folder's
// existing file, so a row shows which file was read.
const Bytes prog = tapbytes::record("PROG", 0x0501, Bytes(16, 0x33));
const Bytes other = tapbytes::record("OTHER", 0x0600, Bytes(8, 0x44));
const std::string skip_prog = skipping(1, "PROG", 0x0501, 0x0510);
const std::string copy_prog = copying(1, "PROG", 0x0501, 0x0510);
const std::string skip_other = skipping(1, "OTHER", 0x0600, 0x0607);

// A program too large for one stream buffer, so a write fails inside the
// record loop and not only at the close.
const Bytes big_prog = tapbytes::record("BIG", 0x0501, Bytes(20000, 0x33));
const std::string copy_big = copying(1, "BIG", 0x0501, 0x0501 + 19999);

// The largest record, more than a pipe holds: its copy cannot all go into
// a pipe that nobody reads.
const Bytes huge_prog = tapbytes::record("HUGE", 0x0000, Bytes(65536, 0x33));
// Twenty of them, more than one block of output.
Bytes repeated(const Bytes &b, int times) {
  Bytes r;
  for (int i = 0; i < times; ++i) r.insert(r.end(), b.begin(), b.end());
  return r;
}
const Bytes twenty_huge = repeated(huge_prog, 20);
std::string huge_copies(int count) {
  std::string s;
  for (int i = 1; i <= count; ++i) s += copying(i, "HUGE", 0x0000, 0xFFFF);
  return s;
}

using tapbytes::operator+;

// Programs one after the other, twice `cut_at` bytes of them: their copy
// lines are far more than a pipe holds. The input is cut at `cut_at`, a
// page boundary far past where the run waits once its messages fill the
// pipe, so the cut always comes before the run gets there.
constexpr long cut_at = 1 << 20;
Bytes programs_past_the_cut() {
  Bytes b;
  while (static_cast<long>(b.size()) < 2 * cut_at) b.insert(b.end(), prog.begin(), prog.end());
  return b;
}
const Bytes many_progs = programs_past_the_cut();
const Bytes many_progs_cut(many_progs.begin(), many_progs.begin() + cut_at);
// The records wholly before the cut are copied; the one it runs through
// is where reading fails.
std::string copies_before_the_cut() {
  std::string s;
  for (long i = 1; i <= cut_at / static_cast<long>(prog.size()); ++i) s += copying(static_cast<int>(i), "PROG", 0x0501, 0x0510);
  return s;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

enum class Kind { Regular, Directory, Symlink, Hardlink, Absent, NullDevice, FullDevice, Fifo };

struct Entry {
  std::string path;  // relative to the folder, unless absolute
  Kind kind;
  Bytes bytes = {};  // for a named pipe: what the test writes into it
  std::string target = {};  // for links: the path linked to
};

Entry file(const std::string &path, const Bytes &bytes) { return {path, Kind::Regular, bytes}; }
Entry folder(const std::string &path) { return {path, Kind::Directory}; }
Entry symlink_to(const std::string &path, const std::string &target) { return {path, Kind::Symlink, {}, target}; }
Entry hardlink_to(const std::string &path, const std::string &target) { return {path, Kind::Hardlink, {}, target}; }
Entry absent(const std::string &path) { return {path, Kind::Absent}; }
// Device nodes made in the scratch folder (as root), so that no run can
// touch the system's own.
Entry null_device(const std::string &path) { return {path, Kind::NullDevice}; }
Entry full_device(const std::string &path) { return {path, Kind::FullDevice}; }
Entry fifo(const std::string &path, const Bytes &fed = {}) { return {path, Kind::Fifo, fed}; }

// What the test does while the program runs, with the row's named pipe.
enum class Act {
  nothing,
  // Opens the pipe the program reads, writes its bytes, waits until the
  // program has read them all and written to its output (a regular file),
  // then sends `signal` while the program waits for more.
  signal_mid_run,
  // Keeps a reader on the pipe the program writes to until the first
  // bytes arrive, then closes it.
  reader_leaves,
  // Opens the pipe the program reads and writes nothing: the program must
  // end without waiting for a byte.
  silent_input,
  // Waits until the program's messages fill the pipe they go to (it waits
  // there, before `cut_at`), then cuts its input, in.tap, to `cut_at` bytes.
  shrink_input,
};

struct During {
  Act act = Act::nothing;
  int signal = 0;
  bool twice = false;  // the signal sent again at once, as `timeout` does
};

// Where the program's standard output goes: the pipe the row's `out` is
// read from, the output file (as `> OUTPUT` in a shell: the row's `out`
// is then empty), or nowhere (standard input and output closed).
enum class Stdout { pipe, to_output, closed };

struct CliCase {
  const char *label;
  std::vector<std::string> args;
  std::vector<Entry> before;
  std::string out;
  int status;
  std::vector<Entry> after = {};  // changes against `before`
  long file_size_limit = 0;       // bytes one file may hold, 0 for none
  During during = {};
  Stdout std_out = Stdout::pipe;
};

const std::vector<Entry> in_only = {file("in.tap", prog)};
const std::vector<Entry> in_and_out = {file("in.tap", prog), file("out.tap", other)};

const std::vector<CliCase> cli_cases = {
    // Too few arguments.
    {"NoArguments", {}, in_only, help() + version, 1},
    {"OneArgument", {"in.tap"}, in_only, help() + version, 1},

    // The option.
    {"PlainRun", {"in.tap", "out.tap"}, in_only, skip_prog + done(1, 0, 0, 1), 0, {file("out.tap", {})}},
    {"ExistingOutputIsTruncated", {"in.tap", "out.tap"}, in_and_out, skip_prog + done(1, 0, 0, 1), 0,
     {file("out.tap", {})}},
    {"KeepCopiesEveryRecord", {"-k", "in.tap", "out.tap"}, in_only, copy_prog + done(1, 0, 1, 0), 0,
     {file("out.tap", prog)}},
    {"UpperCaseKeep", {"-K", "in.tap", "out.tap"}, in_only, copy_prog + done(1, 0, 1, 0), 0, {file("out.tap", prog)}},
    {"KeepWithTrailingLetters", {"-kx", "in.tap", "out.tap"}, in_only, copy_prog + done(1, 0, 1, 0), 0,
     {file("out.tap", prog)}},
    {"Relocation05", {"-r05", "in.tap", "out.tap"}, in_only, skip_prog + done(1, 0, 0, 1, 0x05), 0,
     {file("out.tap", {})}},
    {"RelocationLowest", {"-r01", "in.tap", "out.tap"}, in_only, skip_prog + done(1, 0, 0, 1, 0x01), 0,
     {file("out.tap", {})}},
    {"RelocationHighestUpperCase", {"-RFC", "in.tap", "out.tap"}, in_only, skip_prog + done(1, 0, 0, 1, 0xFC), 0,
     {file("out.tap", {})}},
    {"RelocationWithHexPrefix", {"-r0x10", "in.tap", "out.tap"}, in_only, skip_prog + done(1, 0, 0, 1, 0x10), 0,
     {file("out.tap", {})}},
    {"RelocationStopsAtNonHexDigit", {"-r5G", "in.tap", "out.tap"}, in_only, skip_prog + done(1, 0, 0, 1, 0x05), 0,
     {file("out.tap", {})}},
    {"RelocationOnePastHighest", {"-rFD", "in.tap", "out.tap"}, in_only, bad_relocation("-rFD") + version, 1},
    {"RelocationZero", {"-r00", "in.tap", "out.tap"}, in_only, bad_relocation("-r00") + version, 1},
    {"RelocationNoDigits", {"-rZZ", "in.tap", "out.tap"}, in_only, bad_relocation("-rZZ") + version, 1},
    {"RelocationNegative", {"-r-1", "in.tap", "out.tap"}, in_only, bad_relocation("-r-1") + version, 1},
    // 0x100000001 in an int would be 1, an accepted base.
    {"RelocationBeyondInt", {"-r100000001", "in.tap", "out.tap"}, in_only, bad_relocation("-r100000001") + version,
     1},
    {"RelocationHuge", {"-rFFFFFFFFFFFFFFFFFFFF", "in.tap", "out.tap"}, in_only,
     bad_relocation("-rFFFFFFFFFFFFFFFFFFFF") + version, 1},
    {"RelocationWithoutValue", {"-r", "in.tap", "out.tap"}, in_only, short_relocation("-r") + version, 1},
    {"UnknownOption", {"-x", "in.tap", "out.tap"}, in_only, bad_parameter("-x") + help() + version, 1},
    {"LoneDash", {"-", "in.tap", "out.tap"}, in_only, bad_parameter("-") + help() + version, 1},

    // Which argument is what.
    {"OnlyFirstOptionCounts", {"-k", "-r05", "in.tap", "out.tap"}, in_only, copy_prog + done(1, 0, 1, 0), 0,
     {file("out.tap", prog)}},
    {"KeepAlsoTakenAsInputName", {"-k", "out.tap"}, in_and_out, cannot_open("-k") + version, 1},
    {"KeepAlsoTakenAsInputNameThatExists", {"-k", "out.tap"}, {file("-k", prog)}, copy_prog + done(1, 0, 1, 0), 0,
     {file("out.tap", prog)}},
    {"UnknownOptionBeforeOneFile", {"-x", "out.tap"}, in_and_out, bad_parameter("-x") + help() + version, 1},
    {"FirstNonOptionIgnored", {"foo", "in.tap", "out.tap"}, in_only, skip_prog + done(1, 0, 0, 1), 0,
     {file("out.tap", {})}},
    {"OptionAfterNamesIsAFileName", {"in.tap", "out.tap", "-k"}, in_and_out, skip_other + done(1, 0, 0, 1), 0,
     {file("-k", {})}},
    {"OutputNamedLikeAnOption", {"in.tap", "-k"}, in_only, skip_prog + done(1, 0, 0, 1), 0, {file("-k", {})}},

    // The output is the input.
    {"SameName", {"a.tap", "a.tap"}, {file("a.tap", prog)}, same_file("a.tap") + version, 1},
    {"SameNameWithKeep", {"-k", "a.tap", "a.tap"}, {file("a.tap", prog)}, same_file("a.tap") + version, 1},
    {"SameFileThroughDotSlash", {"./in.tap", "in.tap"}, in_only, same_file("./in.tap") + version, 1},
    {"SameFileThroughFolderPath", {"in.tap", "sub/../in.tap"}, {file("in.tap", prog), folder("sub")},
     same_file("in.tap") + version, 1},
    {"OutputIsSymlinkToInput", {"in.tap", "link.tap"}, {file("in.tap", prog), symlink_to("link.tap", "in.tap")},
     same_file("in.tap") + version, 1},
    {"InputIsSymlinkToOutput", {"link.tap", "in.tap"}, {file("in.tap", prog), symlink_to("link.tap", "in.tap")},
     same_file("link.tap") + version, 1},
    {"OutputIsHardLinkToInput", {"-k", "in.tap", "hard.tap"}, {file("in.tap", prog), hardlink_to("hard.tap", "in.tap")},
     same_file("in.tap") + version, 1},
    // The output is the file the messages go to: they would mix with the
    // tape bytes.
    // /proc/self/fd/1 rather than /dev/stdout: no build, however wrong,
    // can rename a file over it.
    {"OutputIsStandardOutput", {"-k", "in.tap", "/proc/self/fd/1"}, in_only, same_as_stdout("/proc/self/fd/1") + version,
     1},
    {"OutputIsWhereStandardOutputIsRedirected", {"-k", "in.tap", "out.tap"}, in_and_out, "", 1,
     {file("out.tap", text(same_as_stdout("out.tap") + version))}, 0, {}, Stdout::to_output},
    // With standard output closed the output itself would open as it; it
    // is refused and removed, and the message goes nowhere.
    {"StandardOutputClosed", {"-k", "in.tap", "out.tap"}, in_only, "", 1, {absent("out.tap")}, 0, {}, Stdout::closed},
    // Letter case is left to the file system, which here tells them apart.
    {"NamesDifferingInCase", {"A.TAP", "a.tap"}, {file("A.TAP", prog)}, skip_prog + done(1, 0, 0, 1), 0,
     {file("a.tap", {})}},

    // Files that cannot be opened, created or written.
    {"MissingInput", {"in.tap", "out.tap"}, {}, cannot_open("in.tap") + version, 1},
    {"InputIsAFolder", {"dir.tap", "out.tap"}, {folder("dir.tap")}, cannot_open("dir.tap") + version, 1},
    {"OutputInMissingFolder", {"in.tap", "nowhere/out.tap"}, in_only, cannot_create("nowhere/out.tap") + version, 1},
    {"OutputIsAFolder", {"in.tap", "dir.tap"}, {file("in.tap", prog), folder("dir.tap")},
     cannot_create("dir.tap") + version, 1},
    // Nothing is read before the output is created: a named pipe that
    // stays silent does not hold the error back.
    {"SilentPipeInputOutputInMissingFolder", {"in.fifo", "nowhere/out.tap"}, {fifo("in.fifo")},
     cannot_create("nowhere/out.tap") + version, 1, {}, 0, {Act::silent_input}},
    {"DeviceFullAtClose", {"-k", "in.tap", "full"}, {file("in.tap", prog), full_device("full")},
     copy_prog + cannot_write("full", ENOSPC), 1},
    // The output goes out a mebibyte at a time: the first write fails
    // while record 16 is copied, and no later record is read.
    {"DeviceFullInsideTheLoop", {"-k", "in.tap", "full"}, {file("in.tap", twenty_huge), full_device("full")},
     huge_copies(16) + cannot_write("full", ENOSPC), 1},
    // Nothing to write, nothing fails.
    {"DeviceFullWithNothingToWrite", {"in.tap", "full"}, {file("in.tap", prog), full_device("full")},
     skip_prog + done(1, 0, 0, 1), 0},
    {"LinkToDeviceFull", {"-k", "in.tap", "full.tap"},
     {file("in.tap", prog), full_device("full"), symlink_to("full.tap", "full")}, copy_prog + cannot_write("full.tap", ENOSPC),
     1},
    // A half-written tape image is removed. Past the file-size limit the
    // program gets SIGXFSZ, which is a write error like any other.
    {"FileTooLargeRemovesOutput", {"-k", "in.tap", "out.tap"}, {file("in.tap", big_prog)},
     copy_big + cannot_write("out.tap", EFBIG), 1, {absent("out.tap")}, 4096},
    // Through a link, the file written goes and the link stays, wherever
    // the links lead.
    {"FileTooLargeThroughLinkRemovesTarget", {"-k", "in.tap", "out.tap"},
     {file("in.tap", big_prog), file("target.tap", other), symlink_to("out.tap", "target.tap")},
     copy_big + cannot_write("out.tap", EFBIG), 1, {absent("target.tap")}, 4096},
    {"FileTooLargeThroughTwoLinksAcrossFolders", {"-k", "in.tap", "out.tap"},
     {file("in.tap", big_prog), folder("sub"), file("target.tap", other), symlink_to("sub/mid.tap", "../target.tap"),
      symlink_to("out.tap", "sub/mid.tap")},
     copy_big + cannot_write("out.tap", EFBIG), 1, {absent("target.tap")}, 4096},
    // A pipe whose reader has gone (SIGPIPE) is a write error too; the
    // pipe itself stays.
    {"OutputPipeWithoutReader", {"-k", "in.tap", "out.fifo"}, {file("in.tap", huge_prog), fifo("out.fifo")},
     copying(1, "HUGE", 0x0000, 0xFFFF) + cannot_write("out.fifo", EPIPE), 1, {}, 0, {Act::reader_leaves}},

    // Stopped by a signal while it waits for more input: the partial output
    // goes (the earlier file of that name is gone already), the status is
    // the signal's, the messages are lost as with no handler.
    {"InterruptRemovesPartialOutput", {"-k", "in.fifo", "out.tap"}, {fifo("in.fifo", big_prog), file("out.tap", other)},
     "", 128 + SIGINT, {absent("out.tap")}, 0, {Act::signal_mid_run, SIGINT}},
    {"TerminateRemovesPartialOutput", {"-k", "in.fifo", "out.tap"}, {fifo("in.fifo", big_prog)}, "",
     128 + SIGTERM, {absent("out.tap")}, 0, {Act::signal_mid_run, SIGTERM}},
    {"HangupRemovesPartialOutput", {"-k", "in.fifo", "out.tap"}, {fifo("in.fifo", big_prog)}, "", 128 + SIGHUP,
     {absent("out.tap")}, 0, {Act::signal_mid_run, SIGHUP}},
    {"TwoTerminatesRemovePartialOutput", {"-k", "in.fifo", "out.tap"}, {fifo("in.fifo", big_prog)}, "",
     128 + SIGTERM, {absent("out.tap")}, 0, {Act::signal_mid_run, SIGTERM, true}},
    // Every other signal whose default action ends the program.
    {"QuitRemovesPartialOutput", {"-k", "in.fifo", "out.tap"}, {fifo("in.fifo", big_prog)}, "", 128 + SIGQUIT,
     {absent("out.tap")}, 0, {Act::signal_mid_run, SIGQUIT}},
    {"AlarmRemovesPartialOutput", {"-k", "in.fifo", "out.tap"}, {fifo("in.fifo", big_prog)}, "", 128 + SIGALRM,
     {absent("out.tap")}, 0, {Act::signal_mid_run, SIGALRM}},
    {"CpuLimitRemovesPartialOutput", {"-k", "in.fifo", "out.tap"}, {fifo("in.fifo", big_prog)}, "", 128 + SIGXCPU,
     {absent("out.tap")}, 0, {Act::signal_mid_run, SIGXCPU}},
    {"User1RemovesPartialOutput", {"-k", "in.fifo", "out.tap"}, {fifo("in.fifo", big_prog)}, "", 128 + SIGUSR1,
     {absent("out.tap")}, 0, {Act::signal_mid_run, SIGUSR1}},
    {"User2RemovesPartialOutput", {"-k", "in.fifo", "out.tap"}, {fifo("in.fifo", big_prog)}, "", 128 + SIGUSR2,
     {absent("out.tap")}, 0, {Act::signal_mid_run, SIGUSR2}},
    {"InterruptThroughLinkRemovesTarget", {"-k", "in.fifo", "out.tap"},
     {fifo("in.fifo", big_prog), file("target.tap", other), symlink_to("out.tap", "target.tap")}, "", 128 + SIGINT,
     {absent("target.tap")}, 0, {Act::signal_mid_run, SIGINT}},
    {"InterruptLeavesADevice", {"-k", "in.fifo", "null"}, {fifo("in.fifo", big_prog), null_device("null")}, "",
     128 + SIGINT, {}, 0, {Act::signal_mid_run, SIGINT}},

    // The input shrinks while it is read: what was read is converted and
    // told, then an error line, and the partial output goes.
    {"InputShrinksWhileRead", {"-k", "in.tap", "out.tap"}, {file("in.tap", many_progs)},
     copies_before_the_cut() + input_changed("in.tap"), 1, {file("in.tap", many_progs_cut), absent("out.tap")}, 0,
     {Act::shrink_input}},
};

// --- Running a row ----------------------------------------------------------

bool make(const runklimp::Scratch &s, const Entry &e) {
  std::error_code ec;
  switch (e.kind) {
    case Kind::Regular:
      return s.write(e.path, e.bytes);
    case Kind::Directory:
      return fs::create_directory(s.path(e.path), ec);
    case Kind::Symlink:
      fs::create_symlink(e.target, s.path(e.path), ec);
      return !ec;
    case Kind::Hardlink:
      fs::create_hard_link(s.path(e.target), s.path(e.path), ec);
      return !ec;
    case Kind::Fifo:
      return mkfifo(s.path(e.path).c_str(), 0644) == 0;
    case Kind::NullDevice:
      return scratchentries::make(s, {e.path, scratchentries::Kind::null_device});
    case Kind::FullDevice:
      return scratchentries::make(s, {e.path, scratchentries::Kind::full_device});
    default:
      return true;
  }
}

// The bytes of every regular file, and the kind of everything else, as the
// folder should hold them.
std::map<std::string, Entry> expected_folder(const CliCase &c) {
  std::map<std::string, Entry> want;
  for (const Entry &e : c.before) want[e.path] = e;
  for (auto &[path, e] : want)
    if (e.kind == Kind::Hardlink) e = file(path, want[e.target].bytes);
  for (const Entry &e : c.after) want[e.path] = e;
  return want;
}

void check_entry(const runklimp::Scratch &s, const Entry &e) {
  std::string p = s.path(e.path);
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  switch (e.kind) {
    case Kind::Absent:
      EXPECT_FALSE(fs::exists(st)) << e.path;
      break;
    case Kind::Regular:
      ASSERT_TRUE(fs::is_regular_file(st)) << e.path;
      EXPECT_EQ(tapbytes::read_file(p), e.bytes) << e.path;
      break;
    case Kind::Directory:
      EXPECT_TRUE(fs::is_directory(st)) << e.path;
      break;
    case Kind::Symlink:
      ASSERT_TRUE(fs::is_symlink(st)) << e.path;
      EXPECT_EQ(fs::read_symlink(p, ec).string(), e.target) << e.path;
      break;
    case Kind::NullDevice:
      EXPECT_TRUE(scratchentries::still_there(s, {e.path, scratchentries::Kind::null_device})) << e.path;
      break;
    case Kind::FullDevice:
      EXPECT_TRUE(scratchentries::still_there(s, {e.path, scratchentries::Kind::full_device})) << e.path;
      break;
    case Kind::Fifo:
      EXPECT_TRUE(fs::is_fifo(st)) << e.path;
      break;
    case Kind::Hardlink:
      break;
  }
}

// --- Acting while the program runs -------------------------------------------

// Polls `ready` for up to ten seconds: a bound for a program that hangs,
// not a measure of its speed.
bool wait_for(const std::function<bool()> &ready) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The row's named pipe.
const Entry *pipe_entry(const CliCase &c) {
  for (const Entry &e : c.before)
    if (e.kind == Kind::Fifo) return &e;
  return nullptr;
}

// Bytes waiting in a pipe, seen from either end.
int pipe_holds(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Does the row's act and keeps what went wrong (the checks on the output,
// status and files come after the run).
class Actor {
 public:
  Actor(const runklimp::Scratch &s, const CliCase &c) : s_(s), c_(c) {}
  ~Actor() {
    if (fd_ >= 0) close(fd_);
  }
  Actor(const Actor &) = delete;
  Actor &operator=(const Actor &) = delete;

  void act(pid_t pid) {
    const bool needs_pipe = c_.during.act != Act::nothing && c_.during.act != Act::shrink_input;
    if (needs_pipe && pipe_entry(c_) == nullptr) {
      problem_ = "the row has no named pipe";
      return;
    }
    switch (c_.during.act) {
      case Act::nothing:
        return;
      case Act::signal_mid_run:
        return signal_mid_run(pid);
      case Act::reader_leaves:
        return reader_leaves(pid);
      case Act::silent_input:
        return silent_input(pid);
      case Act::shrink_input:
        return shrink_input(pid);
    }
  }
  const std::string &problem() const { return problem_; }

 private:
  // The program opens its input first: the pipe has its reader once a
  // writer that does not wait can open it.
  bool open_writer() {
    const std::string p = s_.path(pipe_entry(c_)->path);
    if (!wait_for([&] { return (fd_ = open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; })) {
      problem_ = "the program never opened its input pipe";
      return false;
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return true;
  }

  void signal_mid_run(pid_t pid) {
    if (!open_writer()) return;
    const Bytes &fed = pipe_entry(c_)->bytes;
    if (write(fd_, fed.data(), fed.size()) != static_cast<ssize_t>(fed.size())) problem_ = "feeding the pipe failed";
    const std::string out = s_.path(c_.args.back());
    bool device = false;
    for (const Entry &e : c_.before)
      device = device || ((e.kind == Kind::NullDevice || e.kind == Kind::FullDevice) && e.path == c_.args.back());
    struct stat st;
    // Nothing is read before the output is created: once the input is all
    // read, the output is the program's (what it wrote may still wait in
    // its buffer).
    const bool read = wait_for([&] { return pipe_holds(fd_) == 0 && (device || stat(out.c_str(), &st) == 0); });
    if (!read) problem_ = "the program never read its input";
    kill(pid, c_.during.signal);
    if (c_.during.twice) kill(pid, c_.during.signal);
    if (!wait_for([&] { return runklimp::ended(pid); })) problem_ = "the program outlived the signal";
  }

  void silent_input(pid_t pid) {
    if (!open_writer()) return;
    if (!wait_for([&] { return runklimp::ended(pid); })) problem_ = "the program waited for its input";
    close(fd_);
    fd_ = -1;
  }

  void shrink_input(pid_t pid) {
    // The pipe itself, opened again through the program's descriptor 1
    // once the program runs (before, the descriptor may be this process's).
    const std::string proc = "/proc/" + std::to_string(pid);
    const bool held = wait_for([&] {
      std::error_code ec;
      if (!fs::equivalent(proc + "/exe", KLIMP_BIN, ec)) return false;
      if (fd_ < 0) fd_ = open((proc + "/fd/1").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      const int capacity = fd_ >= 0 ? fcntl(fd_, F_GETPIPE_SZ) : -1;
      return capacity > 0 && pipe_holds(fd_) >= capacity;
    });
    if (!held) problem_ = "the program's messages never filled their pipe";
    if (truncate(s_.path("in.tap").c_str(), cut_at) != 0) problem_ = "cannot cut the input";
    close(fd_);
    fd_ = -1;
  }

  void reader_leaves(pid_t pid) {
    fd_ = open(s_.path(pipe_entry(c_)->path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      problem_ = "cannot open the output pipe";
      return;
    }
    // One page, so that even a small record cannot all go in; it may be
    // too late when the program has written already, and a record
    // larger than a pipe's default does the same.
    fcntl(fd_, F_SETPIPE_SZ, 4096);
    if (!wait_for([&] { return pipe_holds(fd_) > 0 || runklimp::ended(pid); }))
      problem_ = "the program wrote nothing into its output pipe";
    close(fd_);
    fd_ = -1;
  }

  const runklimp::Scratch &s_;
  const CliCase &c_;
  int fd_ = -1;
  std::string problem_;
};

// Names the case, not its bytes, in test listings.
void PrintTo(const CliCase &c, std::ostream *os) { *os << c.label; }

class CommandLine : public testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, OutputStatusAndFiles) {
  const CliCase &c = GetParam();
  runklimp::Scratch s;
  ASSERT_TRUE(s.ok());
  for (const Entry &e : c.before)
    if ((e.kind == Kind::NullDevice || e.kind == Kind::FullDevice) && geteuid() != 0)
      GTEST_SKIP() << "making a device node in the scratch folder needs root";
  for (const Entry &e : c.before) ASSERT_TRUE(make(s, e)) << e.path;

  Actor actor(s, c);
  runklimp::Start start;
  start.file_size_limit = c.file_size_limit;
  if (c.std_out == Stdout::to_output) start.stdout_file = c.args.back();
  start.std_closed = c.std_out == Stdout::closed;
  start.while_running = [&](pid_t pid) { actor.act(pid); };
  runklimp::Run r = s.run(KLIMP_BIN, {c.args, {}, start});
  EXPECT_EQ(actor.problem(), "");
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);

  std::map<std::string, Entry> want = expected_folder(c);
  for (const auto &[path, e] : want) check_entry(s, e);
  std::error_code ec;
  for (const fs::directory_entry &d : fs::recursive_directory_iterator(s.dir(), ec)) {
    std::string rel = d.path().lexically_relative(s.dir()).string();
    auto found = want.find(rel);
    EXPECT_TRUE(found != want.end() && found->second.kind != Kind::Absent) << "unexpected file " << rel;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, testing::ValuesIn(cli_cases),
                         [](const testing::TestParamInfo<CliCase> &info) { return std::string(info.param.label); });

}  // namespace
