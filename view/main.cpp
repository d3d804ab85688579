// klimp-view: lists the records of a TAP file, draws its screens as PNG,
// and checks a converted file against its original by running every
// compressed screen's own 6502 code (the commands: view/commands.h).
//
// Files are read one record at a time and each screen is rebuilt, drawn or
// checked before the next record is read, so memory stays flat whatever
// the file's size; the code a file's records run is bounded per record
// and for the whole file (view/screen.h), and so is the time.
//
// Exit statuses: view/exit_status.h.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "guard/output_guard.h"
#include "klimp_version.h"
#include "view/commands.h"
#include "view/exit_status.h"
#include "view/messages.h"

namespace {

namespace exit_status = view::exit_status;

const char USAGE[] =
    "Usage: klimp-view FILE.tap                          list the records\n"
    "       klimp-view --png DIR [--square-pixels] FILE.tap\n"
    "                                                    draw every screen as DIR/NN-NAME.png,\n"
    "                                                    at the Oric's pixel shape (800x600),\n"
    "                                                    or one pixel per Oric pixel\n"
    "       klimp-view --check [--all] ORIGINAL.tap CONVERTED.tap\n"
    "                                                    rebuild every compressed screen and\n"
    "                                                    compare it with its original; with\n"
    "                                                    --all every original screen must be\n"
    "                                                    there (a file converted with -k)\n"
    "       klimp-view -h | --help                       this text\n"
    "       klimp-view --version                         the version\n"
    "Results go to standard output, errors to standard error.\n"
    "Exit status: 0 done; 1 the result is not clean: a screen differs, cannot be\n"
    "rebuilt or (with --all) is missing; 2 bad command line, or an input that cannot\n"
    "be used (cannot be opened, is no TAP file); 3 a picture or its folder cannot\n"
    "be written; 128+N stopped by signal N (SIGINT, SIGTERM, SIGHUP, SIGQUIT,\n"
    "SIGALRM, SIGXCPU, SIGUSR1, SIGUSR2, SIGPIPE; the picture being written is\n"
    "removed).\n";

struct Command {
  enum { list, png, check, help, version } what = list;
  std::string dir;            // --png
  bool square_pixels = false;
  bool all = false;           // --check --all
  std::vector<std::string> files;
};

// Empty when the arguments make sense, else what is wrong with them.
std::string parse(const std::vector<std::string> &args, Command &c) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    c.what = Command::help;
    return "";
  }
  if (args.size() == 1 && args[0] == "--version") {
    c.what = Command::version;
    return "";
  }
  bool png = false, check = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--png") {
      if (png) return "--png is given twice";
      if (i + 1 == args.size()) return "--png needs a folder";
      png = true;
      c.dir = args[++i];
      if (c.dir.empty()) return "--png needs a folder name, not an empty one";
    } else if (a == "--square-pixels") {
      c.square_pixels = true;
    } else if (a == "--check") {
      check = true;
    } else if (a == "--all") {
      c.all = true;
    } else if (a == "-h" || a == "--help" || a == "--version") {
      return a + " goes alone";
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option " + a;
    } else {
      c.files.push_back(a);
    }
  }
  if (png && check) return "give --png or --check, not both";
  if (c.square_pixels && !png) return "--square-pixels is for --png";
  if (c.all && !check) return "--all is for --check";
  if (c.files.size() != (check ? 2u : 1u))
    return check ? "--check needs two files, ORIGINAL.tap and CONVERTED.tap" : "give one TAP file";
  c.what = png ? Command::png : check ? Command::check : Command::list;
  return "";
}

bool open(view::TapReader &file, const std::string &path) {
  const std::string why = file.open(path);
  if (why.empty()) return true;
  view::error_line(path, why);
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  // Before any file is opened: no picture may become standard output.
  if (!guard::hold_standard_descriptors()) return view::exit_status::usage;
  // A picture written past the file-size limit then fails (EFBIG) and is
  // reported and removed as any failed write, instead of the signal ending
  // the run with its temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // The stop signals take away the picture being written.
  guard::install_signal_handlers();
  Command c;
  const std::string wrong = parse(std::vector<std::string>(argv + 1, argv + argc), c);
  if (!wrong.empty()) {
    view::error_line("", wrong + " (klimp-view --help)");
    return exit_status::usage;
  }
  view::CycleBudget budget;
  switch (c.what) {
    case Command::help:
      std::fputs(USAGE, stdout);
      return exit_status::all_well;
    case Command::version:
      std::printf("klimp-view %s (%s)\n", KLIMP_VERSION_TEXT, KLIMP_VERSION_DATE);
      return exit_status::all_well;
    case Command::list: {
      view::TapReader file;
      if (!open(file, c.files[0])) return exit_status::usage;
      return view::list(file, budget);
    }
    case Command::png: {
      view::TapReader file;
      if (!open(file, c.files[0])) return exit_status::usage;
      return view::png(c.dir, file, budget, c.square_pixels);
    }
    case Command::check: {
      view::TapReader original, converted;
      // Both files are looked at before anything is printed.
      if (!open(original, c.files[0]) || !open(converted, c.files[1])) return exit_status::usage;
      return view::check(original, converted, c.all, budget);
    }
  }
  return exit_status::usage;
}
