// klimp-pack: pictures and other blocks of bytes packed for Oric programs,
// with the routine that unpacks them.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "guard/output_guard.h"
#include "hires/layout.h"
#include "klimp_version.h"
#include "pack/exit_status.h"
#include "pack/output.h"
#include "pack/sources.h"
#include "packed/packed.h"
#include "packed/routine.h"
#include "tap/records.h"

namespace {

namespace exit_status = pack::exit_status;
using pack::Format;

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
    "SIGPIPE). Nothing is written when the status is not 0.\n";

int complain(const std::string &text, int status) {
  std::fprintf(stderr, "klimp-pack: %s\n", text.c_str());
  return status;
}

int usage(const std::string &text) { return complain(text + " (klimp-pack --help lists the options)", exit_status::bad_input); }

std::string hex4(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "#%04X", v);
  return text;
}

std::string span_text(int address, std::size_t length) {
  return hex4(address) + "-" + hex4(address + static_cast<int>(length) - 1) + ", " + std::to_string(length) +
         (length == 1 ? " byte" : " bytes");
}

// #A000, $A000, 0xA000 or 40960; -1 when it is none of these, 0x10000 when
// past #FFFF.
long parse_address(const std::string &text) {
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
    if (value > 0xFFFF) value = 0x10000;  // stays past, however long
  }
  return value;
}

std::string base_name(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

struct Options {
  Format format = Format::ca65;
  std::string label;
  std::optional<std::string> record;
  long at = -1;
  std::vector<pack::Output> routines;  // the routine's files asked for
  std::vector<std::string> files;
};

// One block to pack: the bytes and where they go.
struct Source {
  int number = 0;  // the record's, 0 for a plain file
  std::string name;
  int address = 0;
  std::vector<std::uint8_t> data;
};


std::string record_text(int number, const std::string &name) {
  return "record " + std::to_string(number) + " " + tap::quoted_name(name);
}
std::string record_text(const tap::Record &r) { return record_text(r.number, r.name); }

// Reads the blocks of `o.files[0]`. Returns an empty text, or the error.
std::string read_sources(const Options &o, std::vector<Source> &sources) {
  const std::string &in = o.files[0];
  std::FILE *f = std::fopen(in.c_str(), "rb");
  if (f == nullptr) return in + ": cannot open: " + std::strerror(errno);
  struct Closer {
    std::FILE *f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  struct stat st {};
  if (::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) return in + ": cannot open: " + std::strerror(EISDIR);

  if (o.at >= 0 && !o.record) {
    Source s;
    s.address = static_cast<int>(o.at);
    std::vector<std::uint8_t> buffer(1 << 16);
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
      s.data.insert(s.data.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
      if (s.data.size() > 0x10000) break;
    }
    if (std::ferror(f)) return in + ": cannot read: " + std::strerror(errno);
    sources.push_back(std::move(s));
    return "";
  }

  std::vector<tap::Record> records;
  tap::Record r;
  while (tap::read_record(f, r, static_cast<int>(records.size()) + 1)) {
    if (r.cut_short) return in + ": " + record_text(r) + " is cut short";
    if (r.end < r.start) return in + ": " + record_text(r) + " ends (" + hex4(r.end) + ") before it starts (" + hex4(r.start) + ")";
    records.push_back(std::move(r));
    r = {};
  }
  if (std::ferror(f)) return in + ": cannot read: " + std::strerror(errno);
  if (records.empty()) return in + ": no TAP record found";

  auto take = [&](const tap::Record &rec, int address) {
    sources.push_back({rec.number, rec.name, address, rec.data});
  };
  if (o.record) {
    const std::string &want = *o.record;
    const tap::Record *found = nullptr;
    const bool number = !want.empty() && want.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
      const std::size_t i = want.size() > 6 ? 0 : std::stoul(want);
      if (i >= 1 && i <= records.size()) found = &records[i - 1];
      else
        return in + ": no record " + want + " (it holds " + std::to_string(records.size()) +
               (records.size() == 1 ? " record)" : " records)");
    } else {
      for (const tap::Record &rec : records)
        if (rec.name == want) {
          found = &rec;
          break;
        }
      if (found == nullptr) return in + ": no record named " + tap::quoted_name(want);
    }
    if (o.at >= 0) {
      take(*found, static_cast<int>(o.at));
      return "";
    }
    if (hires::record_class(found->start, found->end) != hires::SCREEN)
      return in + ": " + record_text(*found) + " (" + span_text(found->start, found->data.size()) +
             ") is no HIRES screen; --at ADDR packs its bytes for ADDR";
    take(*found, found->start);
    return "";
  }
  for (const tap::Record &rec : records)
    if (hires::record_class(rec.start, rec.end) == hires::SCREEN) take(rec, rec.start);
  if (sources.empty())
    return in + ": no HIRES screen record among its " + std::to_string(records.size()) +
           " (--record N --at ADDR packs another record)";
  return "";
}

// What to write for the input, and the lines to print once it is written.
int run_pack(const Options &o, std::vector<pack::Output> &outputs, std::vector<std::string> &lines) {
  const std::string &in = o.files[0];
  const std::string &out = o.files[1];
  std::vector<Source> sources;
  const std::string why = read_sources(o, sources);
  if (!why.empty()) return complain(why, exit_status::bad_input);
  if (o.format == Format::bin && sources.size() > 1)
    return complain(in + ": holds " + std::to_string(sources.size()) +
                        " screen records and --format bin takes one (--record N|NAME chooses it)",
                    exit_status::bad_input);

  std::vector<pack::Block> blocks;
  for (const Source &s : sources) {
    const std::string what = s.number > 0 ? record_text(s.number, s.name) : in;
    const std::string where = span_text(s.address, s.data.size());
    if (s.data.empty()) return complain(in + ": is empty, nothing to pack", exit_status::bad_input);
    if (s.address + static_cast<long>(s.data.size()) > 0x10000)
      return complain(in + ": " + (s.number > 0 ? what + ": " : "") + std::to_string(s.data.size()) + " bytes from " +
                          hex4(s.address) + " run past #FFFF",
                      exit_status::bad_input);
    if (s.data.size() > static_cast<std::size_t>(packed::MAX_LENGTH))
      return complain(in + ": " + std::to_string(s.data.size()) + " bytes; a block holds at most " +
                          std::to_string(packed::MAX_LENGTH),
                      exit_status::bad_input);
    pack::Block b;
    if (packed::pack(s.data, s.address, b.bytes) == packed::Packing::no_free_value)
      return complain(in + ": " + (s.number > 0 ? what + ": " : "") +
                          "its bytes leave no value free for a code (every value but 24-31 and 152-159 occurs)",
                      exit_status::not_packed);
    if (!o.label.empty()) b.label = sources.size() == 1 ? o.label : o.label + "_" + std::to_string(s.number);
    else b.label = pack::identifier(s.number > 0 && !s.name.empty() ? s.name : base_name(in));
    b.what = (s.number > 0 ? "record " + std::to_string(s.number) + ", " : "") + where;
    lines.push_back((s.number > 0 ? what : in) + ": " + where + ", packed in " + std::to_string(b.bytes.size()));
    blocks.push_back(std::move(b));
  }
  // Labels taken from names may meet: the later ones get their number.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    bool taken = true;
    while (taken) {
      taken = false;
      for (std::size_t j = 0; j < i; ++j) taken = taken || blocks[j].label == blocks[i].label;
      if (taken) blocks[i].label.append(1, '_').append(std::to_string(sources[i].number));
    }
    lines[i].append(" as ").append(o.format == Format::ca65 ? "_" : "").append(blocks[i].label);
  }

  if (o.format == Format::bin) {
    outputs.push_back({out, std::string(blocks[0].bytes.begin(), blocks[0].bytes.end())});
  } else if (o.format == Format::c) {
    const bool dot_c = out.size() > 2 && out.compare(out.size() - 2, 2, ".c") == 0;
    const std::string header = (dot_c ? out.substr(0, out.size() - 2) : out) + ".h";
    const std::size_t slash = header.find_last_of('/');
    const std::string header_name = slash == std::string::npos ? header : header.substr(slash + 1);
    std::string guard = pack::identifier(header_name);
    for (char &c : guard) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    outputs.push_back({out, pack::data_source(Format::c, blocks, header_name)});
    outputs.push_back({header, pack::c_declarations(blocks, guard)});
  } else {
    outputs.push_back({out, pack::data_source(o.format, blocks, "")});
  }
  return exit_status::all_well;
}

}  // namespace

int main(int argc, char **argv) {
  // A write past the file-size limit fails (EFBIG) and takes the ordinary
  // failure path instead of ending the run with a temporary file left.
  std::signal(SIGXFSZ, SIG_IGN);
  guard::install_signal_handlers();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage("no input and no output given");
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    auto value = [&](const char *what) -> const std::string * {
      if (i + 1 == args.size()) return nullptr;
      (void)what;
      return &args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(HELP, stdout);
      return exit_status::all_well;
    } else if (a == "--version") {
      std::printf("klimp-pack %s (%s)\n", KLIMP_VERSION_TEXT, KLIMP_VERSION_DATE);
      return exit_status::all_well;
    } else if (a == "--format") {
      const std::string *v = value("format");
      if (v == nullptr) return usage("--format needs ca65, xa, c or bin");
      if (*v == "ca65") o.format = Format::ca65;
      else if (*v == "xa") o.format = Format::xa;
      else if (*v == "c") o.format = Format::c;
      else if (*v == "bin") o.format = Format::bin;
      else return usage("--format " + *v + ": the formats are ca65, xa, c and bin");
    } else if (a == "--label") {
      const std::string *v = value("label");
      if (v == nullptr) return usage("--label needs a name");
      if (!pack::is_identifier(*v))
        return usage("--label " + *v + ": a label is a letter or _, then letters, digits and _, and no C keyword");
      o.label = *v;
    } else if (a == "--record") {
      const std::string *v = value("record");
      if (v == nullptr) return usage("--record needs a record number or name");
      o.record = *v;
    } else if (a == "--at") {
      const std::string *v = value("at");
      if (v == nullptr) return usage("--at needs an address");
      o.at = parse_address(*v);
      if (o.at < 0) return usage("--at " + *v + ": an address is #HHHH, $HHHH, 0xHHHH or decimal");
      if (o.at > 0xFFFF) return usage("--at " + *v + ": past #FFFF");
    } else if (a == "--routine") {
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
      o.files.push_back(a);
    }
  }
  if (!(o.files.size() == 2 || (!o.routines.empty() && o.files.empty())))
    return usage("two files are needed, INPUT and OUTPUT, not " + std::to_string(o.files.size()));

  std::vector<pack::Output> outputs;
  std::vector<std::string> lines;
  if (o.files.size() == 2) {
    const int status = run_pack(o, outputs, lines);
    if (status != exit_status::all_well) return status;
  }
  outputs.insert(outputs.end(), o.routines.begin(), o.routines.end());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (!o.files.empty() && pack::same_file(outputs[i].path, o.files[0]))
      return complain(outputs[i].path + ": is the input file", exit_status::cannot_write);
    for (std::size_t j = 0; j < i; ++j)
      if (outputs[j].path == outputs[i].path || pack::same_file(outputs[j].path, outputs[i].path))
        return complain(outputs[i].path + ": named twice", exit_status::cannot_write);
  }
  const std::string why = pack::write_outputs(outputs);
  if (!why.empty()) return complain(why, exit_status::cannot_write);
  for (const std::string &l : lines) std::printf("%s\n", l.c_str());
  return exit_status::all_well;
}
