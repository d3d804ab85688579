// klimp-pack: pictures and other blocks of bytes packed for Oric programs,
// with the routine that unpacks them.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "guard/output_file.h"
#include "guard/output_guard.h"
#include "klimp_version.h"
#include "pack/exit_status.h"
#include "pack/inputs.h"
#include "pack/output.h"
#include "pack/sources.h"
#include "packed/packed.h"
#include "packed/routine.h"
#include "tap/records.h"

namespace {

namespace exit_status = pack::exit_status;
using pack::Format;

// Nothing derives this text from the code: a change to the options in main() or to the statuses
// has to be made here as well.
const char HELP[] =
    "Usage: klimp-pack [--format ca65|xa|c|bin] [--label NAME] [--record N|NAME]\n"
    "                  [--at ADDR] INPUT OUTPUT\n"
    "       klimp-pack --routine ca65|xa|h OUT [INPUT OUTPUT]\n"
    "       klimp-pack --help | --version\n"
    "\n"
    "Packs the screen records of the TAP file INPUT (or, with --at, the bytes of\n"
    "any file) for a program that unpacks them itself with klimp_unpack.\n"
    "\n"
    "  --format F       ca65 (default): a .s file, the data in RODATA under the\n"
    "                   exported _NAME; xa: the same for xa (.byt); c: a .c file\n"
    "                   with const unsigned char NAME[] and a .h declaring it\n"
    "                   (OUTPUT with .h for .c); bin: the packed bytes alone\n"
    "  --label NAME     the data's name (default: from the record or file name);\n"
    "                   with several records, NAME_N for record N\n"
    "  --record N|NAME  only that record (by number from 1, or by name)\n"
    "  --at ADDR        INPUT is the bytes to rebuild at ADDR (#A000, $A000,\n"
    "                   0xA000 or 40960), or with --record, that record's bytes\n"
    "  --routine S OUT  write the unpacking routine: ca65 or xa source, or h\n"
    "                   the C header klimp.h\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Exit status: 0 all written; 1 the data leave no value free for a code; 2 bad\n"
    "command line or an input that cannot be read or packed; 3 an output that\n"
    "cannot be written; 128+N stopped by signal N (SIGINT, SIGTERM, SIGHUP,\n"
    "SIGQUIT, SIGALRM, SIGXCPU, SIGUSR1, SIGUSR2, SIGPIPE). Nothing is written\n"
    "when the status is not 0.\n";

// File names and option values come as the user gave them: shown as names
// are, control bytes as '?'.
int complain(const std::string &text, int status) {
  // The whole message is filtered, not just the names in it. The status comes back unchanged, so
  // that callers can report and return in one statement.
  std::fprintf(stderr, "klimp-pack: %s\n", tap::printable_name(text).c_str());
  return status;
}

int usage(const std::string &text) { return complain(text + " (klimp-pack --help lists the options)", exit_status::bad_input); }

// #A000, $A000, 0xA000 or 40960; -1 when it is none of these, 0x10000 when
// past #FFFF.
long parse_address(const std::string &text) {
  // The prefix only chooses the base. A bare 0x is too short to count as one, is read as decimal
  // and is refused at the x; a bare # or $ leaves no digits and is refused as empty.
  std::string digits = text;
  int base = 10;
  if (!digits.empty() && (digits[0] == '#' || digits[0] == '$')) {
    digits.erase(0, 1);
    base = 16;
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.erase(0, 2);
    base = 16;
  }
  if (digits.empty()) return -1;
  long value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    value = value * base + d;
    // Holding the value at 65536 keeps it from overflowing: the next digit makes it at most 65536
    // * 16 + 15 = 1048591 before it is cut back again. The loop still runs to the end, so a wrong
    // character after many digits gives -1 and not "past #FFFF".
    if (value > 0xFFFF) value = 0x10000;  // stays past, however long
  }
  return value;
}

struct Options {
  Format format = Format::ca65;
  std::string label;
  pack::Selection selection;
  // Kept as finished texts until the whole command line is read, so an error in a later argument
  // leaves no routine file behind.
  std::vector<pack::Output> routines;  // the routine's files asked for
  // Empty, or INPUT then OUTPUT, once main() has checked the count; run_pack() uses both without
  // checking again.
  std::vector<std::string> files;
};

// What to write for the input, and the lines to print once it is written.
int run_pack(const Options &o, std::vector<pack::Output> &outputs, std::vector<std::string> &lines) {
  const std::string &in = o.files[0];
  const std::string &out = o.files[1];
  std::FILE *f = std::fopen(in.c_str(), "rb");
  if (f == nullptr) return complain(in + ": cannot open: " + std::strerror(errno), exit_status::bad_input);
  // Closes the input on every way out of run_pack(), the error returns included.
  struct Closer {
    std::FILE *f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  struct stat st {};
  // Opening a directory for reading can succeed, with the error coming only at the first read;
  // this reports it as a failure to open.
  if (::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode))
    return complain(in + ": cannot open: " + std::strerror(EISDIR), exit_status::bad_input);
  std::vector<pack::Source> sources;
  const std::string why = pack::read_sources(f, in, o.selection, sources);
  if (!why.empty()) return complain(why, exit_status::bad_input);
  pack::Packed p = pack::pack_sources(sources, in, o.label, o.format);
  if (p.status != exit_status::all_well) return complain(p.error, p.status);
  lines = std::move(p.lines);

  if (o.format == Format::bin) {
    // There is exactly one block here: read_sources() without an error gives at least one source,
    // and pack_sources() refuses more than one for bin.
    outputs.push_back({out, std::string(p.blocks[0].bytes.begin(), p.blocks[0].bytes.end())});
  } else if (o.format == Format::c) {
    // Only a .c ending with something before it is replaced: pic.c and pic both give pic.h, while
    // pic.cc gives pic.cc.h.
    const bool dot_c = out.size() > 2 && out.compare(out.size() - 2, 2, ".c") == 0;
    const std::string header = (dot_c ? out.substr(0, out.size() - 2) : out) + ".h";
    const std::size_t slash = header.find_last_of('/');
    // The folder can be dropped because the header always goes into the same folder as the .c
    // file: out/pic.c is given the name pic.h.
    const std::string header_name = slash == std::string::npos ? header : header.substr(slash + 1);
    std::string guard = pack::identifier(header_name);
    // The cast matters for bytes above 127, which may be negative as char and are then outside
    // what toupper() accepts.
    for (char &c : guard) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    outputs.push_back({out, pack::data_source(Format::c, p.blocks, header_name)});
    outputs.push_back({header, pack::c_declarations(p.blocks, guard)});
  } else {
    outputs.push_back({out, pack::data_source(o.format, p.blocks, "")});
  }
  return exit_status::all_well;
}

}  // namespace

// Works in stages: it reads all arguments, makes every output in memory, checks the paths against
// each other, and only then writes and reports. An error before the writing stage therefore leaves
// the output files untouched, and new checks belong before write_outputs().
int main(int argc, char **argv) {
  // Before any file is opened: no output may become standard output.
  if (!guard::hold_standard_descriptors()) return exit_status::bad_input;
  // A write past the file-size limit fails (EFBIG) and takes the ordinary
  // failure path instead of ending the run with a temporary file left.
  std::signal(SIGXFSZ, SIG_IGN);
  guard::install_signal_handlers();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage("no input and no output given");
  Options o;
  // Options and file names may come in any order. A repeated option replaces its earlier value,
  // except --routine, which adds a file each time.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // Takes the next argument whatever it looks like and moves i past it, so a value may begin
    // with a dash. It gives null when the option is the last argument.
    auto value = [&]() -> const std::string * { return i + 1 == args.size() ? nullptr : &args[++i]; };
    // Answers at once and leaves the arguments after it unread; a wrong argument before it has
    // already ended the run.
    if (a == "--help" || a == "-h") {
      std::fputs(HELP, stdout);
      return exit_status::all_well;
    } else if (a == "--version") {
      std::printf("klimp-pack %s (%s)\n", KLIMP_VERSION_TEXT, KLIMP_VERSION_DATE);
      return exit_status::all_well;
    } else if (a == "--format") {
      const std::string *v = value();
      if (v == nullptr) return usage("--format needs ca65, xa, c or bin");
      if (*v == "ca65") o.format = Format::ca65;
      else if (*v == "xa") o.format = Format::xa;
      else if (*v == "c") o.format = Format::c;
      else if (*v == "bin") o.format = Format::bin;
      else return usage("--format " + *v + ": the formats are ca65, xa, c and bin");
    } else if (a == "--label") {
      const std::string *v = value();
      if (v == nullptr) return usage("--label needs a name");
      // The label has to be checked here, because pack_sources() uses a given one as it stands and
      // passes only names from records and files through identifier().
      if (!pack::is_identifier(*v))
        return usage("--label " + *v + ": a label is a letter or _, then letters, digits and _, and no C keyword");
      o.label = *v;
    } else if (a == "--record") {
      const std::string *v = value();
      if (v == nullptr) return usage("--record needs a record number or name");
      o.selection.record = *v;
    } else if (a == "--at") {
      const std::string *v = value();
      if (v == nullptr) return usage("--at needs an address");
      const long at = parse_address(*v);
      if (at < 0) return usage("--at " + *v + ": an address is #HHHH, $HHHH, 0xHHHH or decimal");
      if (at > 0xFFFF) return usage("--at " + *v + ": past #FFFF");
      // Always 0 to 65535 at this point, so it cannot be confused with the -1 that stands for no
      // --at.
      o.selection.at = at;
    } else if (a == "--routine") {
      // Both the syntax and the file name must follow: with three arguments and --routine first, i
      // + 2 is 2, the last valid index.
      if (i + 2 >= args.size()) return usage("--routine needs ca65, xa or h and a file");
      const std::string &s = args[++i];
      std::string text;
      if (s == "ca65") text = packed::routine_source(packed::Syntax::ca65);
      else if (s == "xa") text = packed::routine_source(packed::Syntax::xa);
      else if (s == "h") text = packed::c_header();
      else return usage("--routine " + s + ": the routine comes as ca65, xa or h");
      o.routines.push_back({args[++i], text});
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option " + a);
    } else {
      // A lone dash lands here too and is a file name like any other: as INPUT it opens a file
      // called "-", not standard input.
      o.files.push_back(a);
    }
  }
  // No files at all is accepted only when a routine was asked for. A single file is an error even
  // then, since INPUT without OUTPUT says nothing about where to write.
  if (!(o.files.size() == 2 || (!o.routines.empty() && o.files.empty())))
    return usage("two files are needed, INPUT and OUTPUT, not " + std::to_string(o.files.size()));

  std::vector<pack::Output> outputs;
  std::vector<std::string> lines;
  if (o.files.size() == 2) {
    const int status = run_pack(o, outputs, lines);
    if (status != exit_status::all_well) return status;
  }
  // The routine files join the list before the checks below, so that they are compared with the
  // input and with the packed data's files too.
  outputs.insert(outputs.end(), o.routines.begin(), o.routines.end());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (!o.files.empty() && guard::same_file(outputs[i].path, o.files[0]))
      return complain(outputs[i].path + ": is the input file", exit_status::cannot_write);
    // Catches names the user did not type twice: with --format c, OUTPUT pic.c also makes pic.h,
    // which --routine h pic.h would name again. Equal texts count even when neither file exists
    // yet.
    for (std::size_t j = 0; j < i; ++j)
      if (outputs[j].path == outputs[i].path || guard::same_file(outputs[j].path, outputs[i].path))
        return complain(outputs[i].path + ": named for two outputs", exit_status::cannot_write);
  }
  const std::string why = pack::write_outputs(outputs);
  if (!why.empty()) return complain(why, exit_status::cannot_write);
  // Reached only after write_outputs() has reported no error, so a failed run prints none of these
  // lines. They hold record and file names, hence the same filter as in complain().
  for (const std::string &l : lines) std::printf("%s\n", tap::printable_name(l).c_str());
  return exit_status::all_well;
}
