// libFuzzer target for klimp-view: every input is a TAP file, read from
// memory. It is listed, drawn with --png into a scratch folder and checked
// with --check against itself, and each run must keep to its bounds:
//  - its records' code runs for at most the file's budget (MAX_CYCLES plus
//    FILE_CYCLES_PER_BYTE for every input byte), every run at most
//    MAX_CYCLES, whatever the input;
//  - pictures land only in the folder, each under a name NN-NAME.png of
//    letters, digits, '-' and '_', whole (a PNG from its signature to its
//    end chunk), one for every line that reports one, and nothing else is
//    left there (no temporary file);
//  - the exit status is one klimp-view has, and a file that is no TAP file
//    ends with its error line (standard error is collected with the output);
//  - a file checked against itself whose screens are all plain pairs every
//    screen with itself.
// Any breach aborts, so the fuzzer keeps the input as a finding.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "view/commands.h"
#include "view/exit_status.h"
#include "view/messages.h"
#include "view/screen.h"
#include "view/tapfile.h"

#include "tests/support/captured_output.h"
#include "tests/support/text.h"

namespace {

namespace fs = std::filesystem;

std::string scratch;  // made once; holds the picture folder during a run

[[noreturn]] void fail(const std::string &what, const std::string &output) {
  std::fprintf(stderr, "klimp-view check failed: %s\n--- its output:\n%s\n", what.c_str(), output.c_str());
  std::abort();
}

// A reader over the input bytes, as a file would be.
void open_input(view::TapReader &reader, const std::uint8_t *data, size_t size) {
  // fmemopen wants at least one byte; an empty input reads as /dev/null.
  std::FILE *in = size == 0 ? std::fopen("/dev/null", "rb")
                            : fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
  if (in == nullptr) fail("cannot open the input in memory", "");
  reader.open(in, "in.tap");
}

struct Run {
  int status = -1;
  std::string output;
  view::CycleBudget budget;
};

// One command with its standard output collected.
template <class Command>
Run run(Command command) {
  Run r;
  if (!captured::output(r.output, [&] { r.status = command(r.budget); }, true)) fail("cannot collect the output", "");
  return r;
}

using text::lines;

// The bounds every run keeps, and the statuses it may end with.
void check_run(const Run &r, size_t size, int highest_status, const char *what) {
  const std::string name = what;
  if (r.status < 0 || r.status > highest_status) fail(name + ": exit status " + std::to_string(r.status), r.output);
  if (r.status == view::exit_status::usage &&
      (r.output.empty() || lines(r.output).back().rfind("klimp-view: in.tap: ", 0) != 0))
    fail(name + ": a file that is no TAP file without its error line last", r.output);
  // A run stops at the first instruction at or past its allowance: a few
  // cycles over it, at most 7 a run; every run that stops spends something
  // or ends the budget, so the number of runs is bounded by the records.
  const unsigned long long budget = view::MAX_CYCLES + view::FILE_CYCLES_PER_BYTE * size;
  const unsigned long long slack = 7 * (size / 16 + 1);
  if (r.budget.spent() > budget + slack)
    fail(name + ": spent " + std::to_string(r.budget.spent()) + " cycles, the budget is " + std::to_string(budget),
         r.output);
  if (r.budget.longest_run() > view::MAX_CYCLES + 7)
    fail(name + ": a run of " + std::to_string(r.budget.longest_run()) + " cycles, past the bound per record",
         r.output);
}

// Whether `path` holds a whole PNG: its signature, then chunks up to IEND.
bool whole_png(const fs::path &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<std::uint8_t> b;
  std::uint8_t buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + got);
  std::fclose(f);
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 8 || std::memcmp(b.data(), signature, 8) != 0) return false;
  size_t at = 8;
  while (at + 12 <= b.size()) {
    const size_t length = static_cast<size_t>(b[at]) << 24 | static_cast<size_t>(b[at + 1]) << 16 |
                          static_cast<size_t>(b[at + 2]) << 8 | b[at + 3];
    if (length > b.size() - at - 12) return false;
    const bool end = std::memcmp(&b[at + 4], "IEND", 4) == 0;
    at += 12 + length;
    if (end) return at == b.size();
  }
  return false;
}

void check_pictures(const Run &r, const fs::path &dir) {
  static const std::regex picture_name("[0-9]{2,}(-[A-Za-z0-9_-]+)?\\.png");
  size_t pictures = 0;
  for (const fs::directory_entry &e : fs::directory_iterator(scratch)) {
    if (e.path() != dir) fail("--png: " + e.path().filename().string() + " beside the picture folder", r.output);
    for (const fs::directory_entry &p : fs::directory_iterator(dir)) {
      const std::string name = p.path().filename().string();
      struct stat st;
      if (lstat(p.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !std::regex_match(name, picture_name))
        fail("--png: " + name + " in the picture folder", r.output);
      if (!whole_png(p.path())) fail("--png: " + name + " is not a whole picture", r.output);
      ++pictures;
    }
  }
  // The lines that report a picture begin with its path (a record name
  // cannot hold the folder's random name).
  size_t reported = 0;
  for (const std::string &line : lines(r.output))
    reported += line.rfind(dir.string() + "/", 0) == 0 && line.find(".png: record ") != std::string::npos;
  if (pictures != reported) fail("--png: pictures and the lines that report them differ", r.output);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/klimp-view-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  scratch = pattern;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
  const Run listed = run([&](view::CycleBudget &budget) {
    view::TapReader file;
    open_input(file, data, size);
    if (!file.why().empty()) {
      view::error_line(file.path(), file.why());
      return view::exit_status::usage;
    }
    return view::list(file, budget);
  });
  check_run(listed, size, view::exit_status::usage, "list");

  const fs::path dir = fs::path(scratch) / "pics";
  const Run drawn = run([&](view::CycleBudget &budget) {
    view::TapReader file;
    open_input(file, data, size);
    if (!file.why().empty()) {
      view::error_line(file.path(), file.why());
      return view::exit_status::usage;
    }
    return view::png(dir.string(), file, budget, false);
  });
  check_run(drawn, size, view::exit_status::cannot_write, "--png");
  if (drawn.status == view::exit_status::cannot_write) fail("--png: a picture could not be written", drawn.output);
  check_pictures(drawn, dir);
  std::error_code ec;
  fs::remove_all(dir, ec);

  const Run checked = run([&](view::CycleBudget &budget) {
    view::TapReader original, converted;
    open_input(original, data, size);
    open_input(converted, data, size);
    if (!original.why().empty()) {
      view::error_line(original.path(), original.why());
      return view::exit_status::usage;
    }
    return view::check(original, converted, true, budget);
  });
  check_run(checked, size, view::exit_status::usage, "--check");
  // With no compressed screen every screen is its own partner.
  size_t screens = 0, compressed = 0;
  bool whole = true;
  {
    view::TapReader file;
    open_input(file, data, size);
    view::Record r;
    int got;
    while ((got = file.next(r)) == 1) {
      screens += r.kind == view::Kind::hires_screen;
      compressed += r.kind == view::Kind::compressed_screen;
    }
    whole = got == 0;
  }
  if (whole && compressed == 0) {
    const std::string summary = std::to_string(screens) + (screens == 1 ? " screen" : " screens") +
                                " checked, 0 different, 0 not in the converted file";
    if (checked.status != view::exit_status::all_well || lines(checked.output).back() != summary)
      fail("--check of a file of plain screens against itself: not \"" + summary + "\"", checked.output);
  }
  return 0;
}
