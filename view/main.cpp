// klimp-view: lists the records of a TAP file, draws its screens as PNG,
// and checks a converted file against its original by running every
// compressed screen's own 6502 code.
//
// Exit statuses: view/exit_status.h.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hires/layout.h"
#include "tap/records.h"
#include "tape/timing.h"
#include "view/exit_status.h"
#include "view/picture.h"
#include "view/screen.h"
#include "view/tapfile.h"

namespace {

using view::Kind;
using view::Record;
using view::Screen;

constexpr int EXIT_SCREEN_PROBLEM = view::exit_status::screen_problem;
constexpr int EXIT_USAGE = view::exit_status::usage;
constexpr int EXIT_CANNOT_WRITE = view::exit_status::cannot_write;

void usage() {
  std::printf(
      "Usage: klimp-view FILE.tap                          list the records\n"
      "       klimp-view --png DIR FILE.tap                draw every screen as DIR/NN-NAME.png\n"
      "       klimp-view --check ORIGINAL.tap CONVERTED.tap\n"
      "                                                    rebuild every compressed screen and\n"
      "                                                    compare it with its original\n"
      "       klimp-view -h | --help                       this text\n"
      "Exit status: 0 all well, 1 a screen differs or cannot be rebuilt, 2 bad command\n"
      "line or input that is no TAP file, 3 a picture or its folder cannot be written.\n");
}

bool is_screen(const Record &r) { return r.kind == Kind::hires_screen || r.kind == Kind::compressed_screen; }

struct TapeTime {
  double fast = 0;  // seconds
  double slow = 0;
};

// The record's sound as klimp-wav writes it, lead-in to data; only the
// difference between two records is shown, so the lead-in cancels out.
TapeTime tape_time(const std::uint8_t header[9], const std::string &name, const std::uint8_t *data, size_t size) {
  std::vector<std::uint8_t> head(header, header + 9);
  head.insert(head.end(), name.begin(), name.end());
  head.push_back(0);
  TapeTime t;
  for (const tape::Speed speed : {tape::Speed::fast, tape::Speed::slow})
    (speed == tape::Speed::fast ? t.fast : t.slow) =
        tape::seconds(tape::record_units(head.data(), head.size(), data, size, speed));
  return t;
}

std::string seconds_text(double s) {
  char text[48];
  const char *sign = s < 0 ? "-" : "";
  if (s < 0) s = -s;
  const int minutes = static_cast<int>(s / 60);
  if (minutes > 0) std::snprintf(text, sizeof text, "%s%d min %.1f s", sign, minutes, s - minutes * 60);
  else std::snprintf(text, sizeof text, "%s%.1f s", sign, s);
  return text;
}

std::string quoted(const std::string &name) {
  std::string text = "\"";
  text += tap::printable_name(name);
  return text += "\"";
}

// What a compressed screen saves, or why it cannot be rebuilt.
std::string compressed_details(const Record &r, const Screen &s) {
  if (!s.error.empty()) return "cannot rebuild: " + s.error;
  const int plain_size = s.last - s.first + 1;
  std::uint8_t plain_header[9];
  std::memcpy(plain_header, r.header, sizeof plain_header);
  const TapeTime plain = tape_time(plain_header, r.name, &s.memory[static_cast<size_t>(s.first)],
                                   static_cast<size_t>(plain_size));
  const TapeTime packed = tape_time(r.header, r.name, r.data.data(), r.data.size());
  const int plain_tape = static_cast<int>(9 + r.name.size() + 1) + plain_size;
  char text[320];
  std::snprintf(text, sizeof text,
                "%d tape bytes against %d for the plain screen #%04X-#%04X, "
                "loads about %s faster at fast speed and %s at slow speed (estimate), "
                "decompresses in %llu cycles (%.3f s at 1 MHz)",
                view::tape_bytes(r), plain_tape, s.first, s.last, seconds_text(plain.fast - packed.fast).c_str(),
                seconds_text(plain.slow - packed.slow).c_str(), s.cycles, static_cast<double>(s.cycles) / 1e6);
  return text;
}

int list(const std::vector<Record> &records) {
  int status = 0;
  for (const Record &r : records) {
    std::string line;
    char text[160];
    std::snprintf(text, sizeof text, "%3d  %-18s type $%02X  auto-run %-3s  #%04X-#%04X  %5zu bytes  %s", r.number,
                  quoted(r.name).c_str(), r.type(), r.autorun() ? "yes" : "no", r.start, r.end, r.data.size(),
                  view::kind_name(r.kind));
    line = text;
    if (r.kind == Kind::compressed_screen) {
      const Screen s = view::build_screen(r);
      if (!s.error.empty()) status = EXIT_SCREEN_PROBLEM;
      line += ": " + compressed_details(r, s);
    }
    std::printf("%s\n", line.c_str());
  }
  return status;
}

// Letters, digits, '-' and '_' of the name; anything else becomes '_'.
std::string file_name(const Record &r) {
  char number[16];
  std::snprintf(number, sizeof number, "%02d", r.number);
  std::string name = number;
  if (!r.name.empty()) name += "-";
  for (char ch : r.name) {
    const bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                       ch == '_';
    name += plain ? ch : '_';
  }
  return name + ".png";
}

int png(const std::string &dir, const std::vector<Record> &records) {
  // Every screen is rebuilt before anything is written.
  std::vector<std::pair<const Record *, Screen>> screens;
  int status = 0;
  for (const Record &r : records) {
    if (!is_screen(r)) continue;
    Screen s = view::build_screen(r);
    if (!s.error.empty()) {
      std::printf("ERROR: record %d %s cannot be rebuilt: %s; no picture written for it\n", r.number,
                  quoted(r.name).c_str(), s.error.c_str());
      status = EXIT_SCREEN_PROBLEM;
      continue;
    }
    screens.emplace_back(&r, std::move(s));
  }
  if (screens.empty()) {
    std::printf("No screen to draw.\n");
    return status;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::printf("ERROR: cannot create folder %s: %s\n", dir.c_str(), ec.message().c_str());
    return EXIT_CANNOT_WRITE;
  }
  for (const auto &[r, s] : screens) {
    const hires::Picture picture = hires::render(s.memory, s.text_lines);
    const std::string path = (std::filesystem::path(dir) / file_name(*r)).string();
    const std::string why = view::write_png(path, picture);
    if (!why.empty()) {
      std::printf("ERROR: cannot write %s: %s\n", path.c_str(), why.c_str());
      return EXIT_CANNOT_WRITE;
    }
    std::printf("%s: record %d %s, %s, %dx%d\n", path.c_str(), r->number, quoted(r->name).c_str(),
                view::kind_name(r->kind), picture.width, picture.height);
  }
  return status;
}

// The first difference between the rebuilt screen and its original, or an
// empty text when they agree.
std::string compare(const Record &original, const Record &converted, const Screen &s) {
  char text[200];
  if (s.first != original.start) {
    std::snprintf(text, sizeof text, "rebuilt from #%04X, the original starts at #%04X", s.first, original.start);
    return text;
  }
  const int expected_end = original.end > hires::SPARE_LAST ? original.end : hires::SPARE_LAST;
  if (converted.end != expected_end) {
    std::snprintf(text, sizeof text, "ends at #%04X, the original ends at #%04X", converted.end, original.end);
    return text;
  }
  // The picture, then the text lines; the spare line between them belongs
  // to the decompressor.
  int differ = 0, first = -1;
  auto check = [&](int from, int to) {
    for (int a = from; a <= to; ++a) {
      if (s.memory[static_cast<size_t>(a)] == original.data[static_cast<size_t>(a - original.start)]) continue;
      if (first < 0) first = a;
      ++differ;
    }
  };
  check(original.start, hires::PICTURE_LAST);
  if (original.end > hires::SPARE_LAST) check(hires::TEXT_FIRST, original.end);
  if (differ == 0) return "";
  std::snprintf(text, sizeof text, "%d bytes differ, the first at #%04X (rebuilt $%02X, original $%02X)", differ,
                first, s.memory[static_cast<size_t>(first)],
                original.data[static_cast<size_t>(first - original.start)]);
  return text;
}

// Screens keep their order and names through a conversion, but dropped
// screens leave gaps: each converted screen takes the next original screen
// of the same name, preferring one that starts where it rebuilds.
int check(const std::vector<Record> &originals, const std::vector<Record> &converted) {
  std::vector<const Record *> screens;
  for (const Record &r : originals)
    if (r.kind == Kind::hires_screen) screens.push_back(&r);
  size_t next = 0;
  int checked = 0, failed = 0;
  for (const Record &c : converted) {
    if (!is_screen(c)) continue;
    Screen s = view::build_screen(c);
    const int first = s.error.empty() ? s.first : c.start;
    size_t match = screens.size();
    for (size_t i = next; i < screens.size(); ++i) {
      if (screens[i]->name != c.name) continue;
      if (match == screens.size()) match = i;
      if (screens[i]->start == first) {
        match = i;
        break;
      }
    }
    ++checked;
    char head[160];
    std::snprintf(head, sizeof head, "converted record %d %s (%s)", c.number, quoted(c.name).c_str(),
                  c.kind == Kind::compressed_screen ? "compressed" : "plain");
    if (match == screens.size()) {
      std::printf("%s: DIFFERENT, no screen of that name left in the original\n", head);
      ++failed;
      continue;
    }
    for (size_t i = next; i < match; ++i)
      std::printf("original record %d %s: not in the converted file\n", screens[i]->number,
                  quoted(screens[i]->name).c_str());
    const Record &o = *screens[match];
    next = match + 1;
    std::string why;
    if (!s.error.empty()) why = "cannot rebuild: " + s.error;
    else if (c.kind == Kind::hires_screen)
      why = (c.start == o.start && c.end == o.end && c.data == o.data) ? "" : "not the same record as the original";
    else
      why = compare(o, c, s);
    if (why.empty()) {
      if (c.kind == Kind::compressed_screen)
        std::printf("%s: same as original record %d, #%04X-#%04X, rebuilt in %llu cycles\n", head, o.number, o.start,
                    o.end, s.cycles);
      else
        std::printf("%s: same as original record %d, #%04X-#%04X\n", head, o.number, o.start, o.end);
    } else {
      std::printf("%s: DIFFERENT from original record %d: %s\n", head, o.number, why.c_str());
      ++failed;
    }
  }
  for (size_t i = next; i < screens.size(); ++i)
    std::printf("original record %d %s: not in the converted file\n", screens[i]->number,
                quoted(screens[i]->name).c_str());
  std::printf("%d screen%s checked, %d different\n", checked, checked == 1 ? "" : "s", failed);
  return failed > 0 ? EXIT_SCREEN_PROBLEM : 0;
}

bool load(const std::string &path, std::vector<Record> &records) {
  const std::string why = view::read_tap(path, records);
  if (why.empty()) return true;
  std::printf("ERROR: %s\n", why.c_str());
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    usage();
    return view::exit_status::all_well;
  }
  if (args.size() == 1 && args[0][0] != '-') {
    std::vector<Record> records;
    if (!load(args[0], records)) return EXIT_USAGE;
    return list(records);
  }
  if (args.size() == 3 && args[0] == "--png") {
    std::vector<Record> records;
    if (!load(args[2], records)) return EXIT_USAGE;
    return png(args[1], records);
  }
  if (args.size() == 3 && args[0] == "--check") {
    std::vector<Record> originals, converted;
    if (!load(args[1], originals) || !load(args[2], converted)) return EXIT_USAGE;
    return check(originals, converted);
  }
  usage();
  return EXIT_USAGE;
}
