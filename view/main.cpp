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
#include "tap/records.h"
#include "view/commands.h"
#include "view/exit_status.h"

namespace {

constexpr int EXIT_USAGE = view::exit_status::usage;

void usage() {
  std::printf(
      "Usage: klimp-view FILE.tap                          list the records\n"
      "       klimp-view --png [--square-pixels] DIR FILE.tap\n"
      "                                                    draw every screen as DIR/NN-NAME.png,\n"
      "                                                    at the Oric's pixel shape (800x600),\n"
      "                                                    or one pixel per Oric pixel\n"
      "       klimp-view --check [--all] ORIGINAL.tap CONVERTED.tap\n"
      "                                                    rebuild every compressed screen and\n"
      "                                                    compare it with its original; with\n"
      "                                                    --all every original screen must be\n"
      "                                                    there (a file converted with -k)\n"
      "       klimp-view -h | --help                       this text\n"
      "Exit status: 0 all well, 1 a screen differs, cannot be rebuilt or (with --all)\n"
      "is missing, 2 bad command line or input that is no TAP file, 3 a picture or its\n"
      "folder cannot be written, 128+N stopped by signal N (SIGINT, SIGTERM, SIGHUP,\n"
      "SIGPIPE; the picture being written is removed).\n");
}

bool open(view::TapReader &file, const std::string &path) {
  const std::string why = file.open(path);
  if (why.empty()) return true;
  std::printf("ERROR: %s\n", tap::printable_name(why).c_str());
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  // A picture written past the file-size limit then fails (EFBIG) and is
  // reported and removed as any failed write, instead of the signal ending
  // the run with its temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // SIGINT, SIGTERM, SIGHUP and SIGPIPE (a message to a pipe whose reader
  // has gone) take away the picture being written.
  guard::install_signal_handlers();
  std::vector<std::string> args(argv + 1, argv + argc);
  bool square_pixels = false;
  if (args.size() == 4 && args[0] == "--png" && args[1] == "--square-pixels") {
    square_pixels = true;
    args.erase(args.begin() + 1);
  }
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    usage();
    return view::exit_status::all_well;
  }
  if (args.size() == 1 && args[0][0] != '-') {
    view::TapReader file;
    if (!open(file, args[0])) return EXIT_USAGE;
    view::CycleBudget budget;
    return view::list(file, budget);
  }
  if (args.size() == 3 && args[0] == "--png") {
    view::TapReader file;
    if (!open(file, args[2])) return EXIT_USAGE;
    view::CycleBudget budget;
    return view::png(args[1], file, budget, square_pixels);
  }
  const bool all = args.size() == 4 && args[0] == "--check" && args[1] == "--all";
  if ((args.size() == 3 && args[0] == "--check" && args[1] != "--all") || all) {
    view::TapReader original, converted;
    // Both files are looked at before anything is printed.
    if (!open(original, args[args.size() - 2]) || !open(converted, args[args.size() - 1])) return EXIT_USAGE;
    view::CycleBudget budget;
    return view::check(original, converted, all, budget);
  }
  usage();
  return EXIT_USAGE;
}
