// The pairing of --check: each converted screen with its original.
//
// A conversion keeps the screens in their order and with their names, but
// drops some (without -k, those that would not get smaller), and names
// repeat. So each converted screen takes the next original screen of the
// same name whose rebuilt bytes match it; when none does, it is compared
// with the first original of that name. The originals before its partner
// are not in the converted file.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "view/screen.h"
#include "view/tapfile.h"

namespace view {

// Original screens read ahead while they wait for a converted partner.
// Reading ahead stops at WINDOW of them: a partner further ahead is not
// found (the converted screen is then reported as different from the first
// original of its name among them), which would take more than WINDOW
// screens in a row dropped by the conversion. Each one keeps its whole
// record, so that a match is exact and a difference can show its first
// byte: at most 8161 bytes of data each, some 17 MB for a full window.
inline constexpr std::size_t WINDOW = 2048;

// The first difference between converted screen `c` (rebuilt as `s`) and
// original screen `o`, or an empty text when `c` rebuilds `o` exactly: a
// plain screen is the same record (start, end, data); a compressed one
// starts where `o` does, ends where the converter ends it, and writes the
// same picture and text lines (the spare line between them belongs to the
// decompressor).
std::string compare(const Record &o, const Record &c, const Screen &s);

class OriginalScreens {
 public:
  // Reads the screens of `file` (already opened) as they are needed.
  explicit OriginalScreens(TapReader &file) : file_(file) {}

  struct Pairing {
    enum { same, different, no_candidate, unreadable } outcome = no_candidate;
    Record partner;     // the original it was paired with (same, different)
    std::string why;    // how it differs (different)
    bool window_full = false;  // reading ahead stopped at WINDOW before a match was found
  };

  // Pairs converted screen `c`, rebuilt as `s`, and hands each original
  // before its partner to `missing`, in order. `unreadable`: the original
  // file cannot be read further (file.why() says why).
  Pairing pair(const Record &c, const Screen &s, const std::function<void(const Record &)> &missing);

  // Hands every original screen not yet paired to `missing`, reading the
  // rest of the file one record at a time. Returns false when the file
  // cannot be read to its end.
  bool finish(const std::function<void(const Record &)> &missing);

 private:
  struct Waiting {
    Record record;
    std::uint64_t record_hash;   // start, end and data: equal plain records
    std::uint64_t picture_hash;  // the picture and text lines that compare() looks at
  };
  // 1 an original screen was added, 0 the file has ended, -1 unreadable.
  int read_ahead();

  TapReader &file_;
  std::deque<Waiting> waiting_;
  bool ended_ = false;
};

}  // namespace view
