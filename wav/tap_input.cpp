/*
 * Turns a TAP stream into tape records, one callback each. A peeked first byte decides whether it
 * is TAP at all, and each record is checked before it is handed over.
 */
#include "wav/tap_input.h"

#include <cerrno>
#include <cstring>

#include "tap/records.h"

namespace wav {

namespace {

std::string record_text(int number, const char *what) { return "record " + std::to_string(number) + " " + what; }

}  // namespace

std::string read_tap(std::FILE *in, const std::function<void(const tape::Record &, bool name_cut)> &each,
                     const std::function<bool()> &stop) {
  const int first = std::getc(in);
  if (first != tap::SYNC) {
    if (std::ferror(in)) return std::strerror(errno);
    return "no TAP record found (it does not begin with a lead-in, bytes #16 then #24)";
  }
  // read_record() has to meet the lead-in whole, so the peeked byte goes back.
  std::ungetc(first, in);
  tap::Record t;
  int number = 0;
  while (tap::read_record(in, t, number + 1) == 1) {
    ++number;
    // Asked before cut_short, so that a failing device gives the system's reason and not a short
    // record.
    if (std::ferror(in)) return std::strerror(errno);
    if (t.cut_short) return record_text(number, "is cut short");
    if (t.wanted() < 0) {
      char why[96];
      std::snprintf(why, sizeof why, "record %d ends (#%04X) before it starts (#%04X)", number, t.end, t.start);
      return why;
    }
    tape::Record r;
    std::memcpy(r.header.data(), t.header, r.header.size());
    r.name = t.name;
    r.data = std::move(t.data);
    each(r, t.name_cut);
    // What follows the record just handed over is then neither read nor checked.
    if (stop && stop()) return "";
  }
  if (std::ferror(in)) return std::strerror(errno);
  if (number == 0) return "no TAP record found (no lead-in ends in #24)";
  return "";
}

std::vector<std::uint8_t> tap_bytes(const tape::Record &r) { return tap::record_bytes(r.header.data(), r.name, r.data); }

}  // namespace wav
