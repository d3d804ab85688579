// What klimp-wav --decode says of each record it hears, and what it keeps
// of it; the web page says the same. Text only: nothing is printed or
// written here.
#pragma once

#include <string>
#include <vector>

#include "tape/decoder.h"
#include "tape/record.h"

namespace wav {

// "#A000-#BF3F, 8000 bytes"
std::string addresses(const tape::Record &r);

const char *speed_name(tape::Speed s);

// One fault of `d` in words, with where in the record it lies.
std::string fault_text(const tape::Fault &f, const tape::Decoded &d);

// "channel 1 of 2 (left)": channel `number` (from 1) of `channels`.
std::string channel_name(int number, int channels);

struct Judged {
  std::string line;     // "record N "NAME": addresses, speed, at m:ss.s[: damaged ...]"
  bool write = false;   // the record goes into the TAP file
  tape::Record record;  // as written: a damaged one kept has its missing bytes set to 0
};

// Record `number` (from 1) as heard; with `keep` a damaged record whose
// head came whole is kept as decoded.
Judged judge(int number, const tape::Decoded &d, bool keep);

// What one channel's decoder heard, held until the channels are compared:
// klimp-wav --decode and the web page keep the channel that decodes best.
struct Heard {
  std::vector<tape::Decoded> records;
  int clean = 0;
  long long faults = 0;

  // Better: more clean records, then more records, then fewer faults.
  bool better_than(const Heard &o) const {
    if (clean != o.clean) return clean > o.clean;
    if (records.size() != o.records.size()) return records.size() > o.records.size();
    return faults < o.faults;
  }
};

// "  m:ss.s: fault" for each fault kept, then "  and N more faults".
std::vector<std::string> fault_lines(const tape::Decoded &d);

}  // namespace wav
