/*
 * Puts decoded records and their faults into words and decides which records are kept. judge()
 * builds the line for a record from addresses(), speed_name() and the position, then settles
 * whether a damaged one is written. fault_lines() lists the faults beneath it through
 * fault_text(), which leaves the place within the record to where(). The functions share no state
 * and leave the decoded record they are given unchanged.
 */
#include "wav/decode_text.h"

#include <cstdio>

#include "tap/records.h"
#include "tape/timing.h"

namespace wav {

namespace {

// Fault indexes count from 0, the text from 1: index 255 in a record starting at #A000 reads as
// data byte 256 at #A0FF. The mask keeps the address to 16 bits when start plus index runs past
// #FFFF.
std::string where(const tape::Fault &f, const tape::Record &r) {
  char text[96];
  switch (f.part) {
    case tape::Part::header:
      std::snprintf(text, sizeof text, "header byte %lld", f.index + 1);
      break;
    case tape::Part::name:
      std::snprintf(text, sizeof text, "name byte %lld", f.index + 1);
      break;
    case tape::Part::data:
      std::snprintf(text, sizeof text, "data byte %lld of %lld (#%04llX)", f.index + 1, r.declared_size(),
                    (r.start() + f.index) & 0xFFFF);
      break;
  }
  return text;
}

}  // namespace

// A negative declared size is shown as 0 bytes; the two addresses are still printed as they were
// decoded.
std::string addresses(const tape::Record &r) {
  char text[64];
  std::snprintf(text, sizeof text, "#%04X-#%04X, %lld bytes", r.start(), r.end(),
                r.declared_size() < 0 ? 0LL : r.declared_size());
  return text;
}


const char *speed_name(tape::Speed s) { return s == tape::Speed::fast ? "fast" : "slow"; }

std::string fault_text(const tape::Fault &f, const tape::Decoded &d) {
  const tape::Record &r = d.record;
  switch (f.kind) {
    case tape::Fault::Kind::parity:
      return "parity error in " + where(f, r);
    case tape::Fault::Kind::framing:
      return where(f, r) + " does not frame";
    case tape::Fault::Kind::broken:
      return "the signal breaks off before " + where(f, r);
    case tape::Fault::Kind::cut_short:
      // Here the index serves as the number of bytes that came, so it is not raised by 1: index
      // 100 of 8000 reads "cut short after 100 of 8000 data bytes".
      if (f.part == tape::Part::data)
        return "cut short after " + std::to_string(f.index) + " of " + std::to_string(r.declared_size()) +
               " data bytes";
      return f.part == tape::Part::header ? "cut short in the header" : "cut short in the name";
    case tape::Fault::Kind::long_name:
      return "no end to the name within " + std::to_string(tape::MAX_NAME) + " bytes";
    case tape::Fault::Kind::dropout:
      return "the signal drops out in " + where(f, r);
    case tape::Fault::Kind::wave:
      return "a wave out of place in " + where(f, r);
    case tape::Fault::Kind::bad_addresses: {
      char text[96];
      std::snprintf(text, sizeof text, "the end address #%04X lies below the start address #%04X", r.end(), r.start());
      return text;
    }
  }
  return "";
}

std::string channel_name(int number, int channels) {
  std::string name = "channel " + std::to_string(number) + " of " + std::to_string(channels);
  // Left and right are named for two channels only; with any other number of them the number
  // stands alone.
  if (channels == 2) name += number == 1 ? " (left)" : " (right)";
  return name;
}

// An undamaged record is written whatever `keep` says. A damaged one needs both `keep` and a whole
// head; otherwise write turns false and the line says why.
Judged judge(int number, const tape::Decoded &d, bool keep) {
  Judged j;
  j.line = "record " + std::to_string(number) + " " + tap::quoted_name(d.record.name) + ": " + addresses(d.record) +
           ", " + speed_name(d.speed) + ", at " + tape::position_text(d.seconds);
  j.write = true;
  j.record = d.record;
  if (d.damaged()) {
    j.line += ": damaged (" + std::to_string(d.fault_count) + " fault" + (d.fault_count == 1 ? "" : "s") + "), ";
    if (!keep) {
      j.line += "left out";
      j.write = false;
    } else if (!d.whole_head) {
      j.line += "left out (its header did not come whole)";
      j.write = false;
    } else {
      j.line += "kept as decoded";
      if (d.missing > 0) {
        j.line += ", its " + std::to_string(d.missing) + " missing bytes set to 0";
        // The zeros go after the bytes already decoded, in the copy held by j: 7990 bytes with 10
        // missing become 8000. The addresses in the line still come from d.
        j.record.data.resize(j.record.data.size() + static_cast<std::size_t>(d.missing), 0);
      }
    }
  }
  return j;
}

std::vector<std::string> fault_lines(const tape::Decoded &d) {
  std::vector<std::string> lines;
  for (const tape::Fault &f : d.faults) lines.push_back("  " + tape::position_text(f.seconds) + ": " + fault_text(f, d));
  // fault_count can exceed the faults stored: with 120 counted and 100 stored, the last line reads
  // "and 20 more faults". The cast keeps the comparison and the subtraction signed.
  if (d.fault_count > static_cast<long long>(d.faults.size()))
    lines.push_back("  and " + std::to_string(d.fault_count - static_cast<long long>(d.faults.size())) + " more faults");
  return lines;
}

}  // namespace wav
