#include "view/commands.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hires/layout.h"
#include "tap/records.h"
#include "tape/timing.h"
#include "view/exit_status.h"
#include "view/messages.h"
#include "view/pairing.h"
#include "view/picture.h"

namespace view {

namespace {

constexpr int EXIT_SCREEN_PROBLEM = exit_status::screen_problem;
constexpr int EXIT_USAGE = exit_status::usage;
constexpr int EXIT_CANNOT_WRITE = exit_status::cannot_write;

bool is_screen(const Record &r) { return r.kind == Kind::hires_screen || r.kind == Kind::compressed_screen; }

struct TapeTime {
  double fast = 0;  // seconds
  double slow = 0;
};

// The record's sound as klimp-wav writes it, lead-in to data; only the
// difference between two records is shown, so the lead-in cancels out.
TapeTime tape_time(const std::uint8_t (&header)[tap::HEADER_SIZE], const std::string &name, const std::uint8_t *data,
                   size_t size) {
  std::vector<std::uint8_t> head(header, header + tap::HEADER_SIZE);
  head.insert(head.end(), name.begin(), name.end());
  head.push_back(0);
  TapeTime t;
  for (const tape::Speed speed : {tape::Speed::fast, tape::Speed::slow})
    (speed == tape::Speed::fast ? t.fast : t.slow) =
        tape::seconds(tape::record_units(head.data(), head.size(), data, size, speed));
  return t;
}

// What a compressed screen saves, or why it cannot be rebuilt.
std::string compressed_details(const Record &r, const Screen &s) {
  if (!s.error.empty()) return "cannot rebuild: " + s.error;
  const int plain_size = s.last - s.first + 1;
  const TapeTime plain = tape_time(r.header, r.name, &s.memory[static_cast<size_t>(s.first)],
                                   static_cast<size_t>(plain_size));
  const TapeTime packed = tape_time(r.header, r.name, r.data.data(), r.data.size());
  const int plain_tape = static_cast<int>(tap::HEADER_SIZE + r.name.size() + 1) + plain_size;
  char text[320];
  std::snprintf(text, sizeof text,
                "%d tape bytes against %d for the plain screen #%04X-#%04X, "
                "loads about %s faster at fast speed and %s at slow speed (estimate), "
                "decompresses in %llu cycles (%.3f s at 1 MHz)",
                tape_bytes(r), plain_tape, s.first, s.last, tape::duration_text(plain.fast - packed.fast).c_str(),
                tape::duration_text(plain.slow - packed.slow).c_str(), s.cycles, static_cast<double>(s.cycles) / 1e6);
  return text;
}

// A file that is no TAP file, or stops being one further on.
int bad_file(const TapReader &file) {
  error_line(file.path(), file.why());
  return EXIT_USAGE;
}

// The head of every command's loop over a file: each record is read in
// turn and its tape bytes earned for the budget before any of its code
// runs. The list takes every record and needs only the compressed screens
// rebuilt; the pictures and the check take only the screens, each one
// rebuilt.
class Records {
 public:
  enum Which { every_record, screens };
  Records(TapReader &file, CycleBudget &budget, Which which) : file_(file), budget_(budget), which_(which) {}

  // 1: the next record is in record(), rebuilt in screen() when it is one
  // the command needs; 0: the file has ended; -1: it cannot be read
  // further (the file's why() says why).
  int next() {
    int got;
    while ((got = file_.next(record_)) == 1) {
      budget_.earn(tape_bytes(record_));
      if (which_ == screens && !is_screen(record_)) continue;
      if (which_ == screens || record_.kind == Kind::compressed_screen) build_screen(record_, budget_, screen_);
      break;
    }
    return got;
  }
  const Record &record() const { return record_; }
  const Screen &screen() const { return screen_; }

 private:
  TapReader &file_;
  CycleBudget &budget_;
  Which which_;
  Record record_;
  Screen screen_;
};

}  // namespace

int list(TapReader &file, CycleBudget &budget) {
  int status = 0;
  Records records(file, budget, Records::every_record);
  int got;
  while ((got = records.next()) == 1) {
    const Record &r = records.record();
    char text[160];
    std::snprintf(text, sizeof text, "%3d  %-18s type $%02X  auto-run %-3s  #%04X-#%04X  %5zu bytes  %s", r.number,
                  tap::quoted_name(r.name).c_str(), r.type(), r.autorun() ? "yes" : "no", r.start, r.end, r.data.size(),
                  kind_name(r.kind));
    std::string line = text;
    if (r.kind == Kind::compressed_screen) {
      const Screen &s = records.screen();
      if (!s.error.empty()) status = EXIT_SCREEN_PROBLEM;
      line += ": " + compressed_details(r, s);
    }
    std::printf("%s\n", line.c_str());
  }
  return got < 0 ? bad_file(file) : status;
}

namespace {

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

}  // namespace

// Each picture is written as soon as its screen is rebuilt; the folder is
// made before the first one.
int png(const std::string &dir, TapReader &file, CycleBudget &budget, bool square_pixels) {
  int status = 0;
  int drawn = 0;
  Records screens(file, budget, Records::screens);
  int got;
  while ((got = screens.next()) == 1) {
    const Record &r = screens.record();
    const Screen &s = screens.screen();
    if (!s.error.empty()) {
      error_line(file.path(), "record " + std::to_string(r.number) + " " + tap::quoted_name(r.name) +
                                  " cannot be rebuilt: " + s.error + "; no picture written for it");
      status = EXIT_SCREEN_PROBLEM;
      continue;
    }
    if (drawn == 0) {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (ec) {
        error_line(dir, "cannot create the folder: " + ec.message());
        return EXIT_CANNOT_WRITE;
      }
    }
    const hires::Picture square = hires::render(s.memory, s.text_lines);
    const hires::Picture picture = square_pixels ? square : hires::at_pixel_shape(square);
    const std::string name = file_name(r);
    const std::string path = (std::filesystem::path(dir) / name).string();
    const std::string why = write_png(dir, name, picture);
    if (!why.empty()) {
      error_line(path, "cannot write: " + why);
      return EXIT_CANNOT_WRITE;
    }
    ++drawn;
    std::printf("%s: record %d %s, %s, %dx%d\n", tap::printable_name(path).c_str(), r.number, tap::quoted_name(r.name).c_str(),
                kind_name(r.kind), picture.width, picture.height);
  }
  if (got < 0) return bad_file(file);
  if (drawn == 0) std::printf("No screen to draw.\n");
  return status;
}

// The converted file is read one record at a time; the originals are read
// ahead only as far as the pairing needs (view/pairing.h).
// With `all`, every original screen must have its converted partner.
int check(TapReader &original, TapReader &converted, bool all, CycleBudget &budget) {
  OriginalScreens originals(original);
  int checked = 0, failed = 0, missing = 0;
  auto not_there = [&](const Record &o) {
    ++missing;
    std::printf("original record %d %s: not in the converted file\n", o.number, tap::quoted_name(o.name).c_str());
  };
  Records screens(converted, budget, Records::screens);
  int got;
  while ((got = screens.next()) == 1) {
    const Record &c = screens.record();
    const Screen &s = screens.screen();
    const OriginalScreens::Pairing p = originals.pair(c, s, not_there);
    if (p.outcome == OriginalScreens::Pairing::unreadable) return bad_file(original);
    ++checked;
    char head[160];
    std::snprintf(head, sizeof head, "converted record %d %s (%s)", c.number, tap::quoted_name(c.name).c_str(),
                  c.kind == Kind::compressed_screen ? "compressed" : "plain");
    char window[80] = "";
    if (p.window_full)
      std::snprintf(window, sizeof window, " (none matches among the next %zu original screens)", WINDOW);
    const Record &o = p.partner;
    switch (p.outcome) {
      case OriginalScreens::Pairing::same:
        if (c.kind == Kind::compressed_screen)
          std::printf("%s: same as original record %d, #%04X-#%04X, rebuilt in %llu cycles\n", head, o.number,
                      o.start, o.end, s.cycles);
        else
          std::printf("%s: same as original record %d, #%04X-#%04X\n", head, o.number, o.start, o.end);
        break;
      case OriginalScreens::Pairing::different:
        std::printf("%s: DIFFERENT from original record %d: %s%s\n", head, o.number, p.why.c_str(), window);
        ++failed;
        break;
      default:
        std::printf("%s: DIFFERENT, no screen of that name %s\n", head,
                    p.window_full ? "among the next original screens" : "left in the original");
        ++failed;
        break;
    }
  }
  if (got < 0) return bad_file(converted);
  if (!originals.finish(not_there)) return bad_file(original);
  std::printf("%d screen%s checked, %d different, %d not in the converted file\n", checked, checked == 1 ? "" : "s",
              failed, missing);
  return failed > 0 || (all && missing > 0) ? EXIT_SCREEN_PROBLEM : exit_status::all_well;
}

}  // namespace view
