/*
 * Matches each converted screen against a queue of original screens that is filled from the file
 * only when a search runs past its end. Digests taken as an original is queued rule out most
 * candidates cheaply, and compare() confirms the rest byte by byte. A partner leaves the queue
 * together with everything before it, so later searches start behind it and the file's order is
 * kept. finish() comes last, since it empties the queue and reads the file to its end.
 */
#include "view/pairing.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "hires/layout.h"

namespace view {

namespace {

// A 64-bit digest, eight bytes at a time: it only sorts out candidates
// that cannot match, every match is then compared byte for byte. Long
// runs go four words at a time into four digests side by side, so that
// the multiplications do not wait on each other.
struct Digest {
  std::uint64_t h = 0x243F6A8885A308D3ull;
  static std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
    // A multiplication carries changes only towards the high bits; the shift below brings them
    // back down for the next word.
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
  }
  static std::uint64_t word(const std::uint8_t *p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  void add(std::uint64_t w) { h = mix(h, w); }
  void add(const std::uint8_t *p, std::size_t n) {
    // The length goes in first because a tail byte is mixed as a whole word: without it, the
    // single byte 01 and a little-endian word of value 1 would give the same digest.
    add(n);
    if (n >= 32) {
      // For 8161 bytes this makes 255 rounds of 32, which leaves one byte for the last loop.
      std::uint64_t lane[4] = {h, h + 1, h + 2, h + 3};
      for (; n >= 32; n -= 32, p += 32)
        for (int i = 0; i < 4; ++i) lane[i] = mix(lane[i], word(p + 8 * i));
      for (std::uint64_t l : lane) add(l);
    }
    for (; n >= 8; n -= 8, p += 8) add(word(p));
    for (; n > 0; --n) add(*p++);
  }
};

int text_end(int end) { return end > hires::SPARE_LAST ? end : hires::SPARE_LAST; }

// The bytes compare() looks at, given the screen's bytes from `start`:
// the picture up to #BF3F, then the text lines up to `end` if it has any.
std::uint64_t picture_digest(const std::uint8_t *from_start, int start, int end) {
  Digest d;
  // `start` must not lie past PICTURE_LAST + 1, or the negative count becomes a huge size_t;
  // pair() checks the range before it digests rebuilt memory.
  d.add(from_start, static_cast<std::size_t>(hires::PICTURE_LAST + 1 - start));
  if (end > hires::SPARE_LAST)
    d.add(from_start + (hires::TEXT_FIRST - start), static_cast<std::size_t>(end + 1 - hires::TEXT_FIRST));
  return d.h;
}

std::uint64_t record_digest(const Record &r) {
  Digest d;
  // Start and end keep separate bits: #A000 and #BF3F give #A000BF3F.
  d.add(static_cast<std::uint64_t>(r.start) << 16 | static_cast<std::uint64_t>(r.end));
  d.add(r.data.data(), r.data.size());
  return d.h;
}

}  // namespace

std::string compare(const Record &original, const Record &converted, const Screen &s) {
  if (converted.kind == Kind::hires_screen)
    return converted.start == original.start && converted.end == original.end && converted.data == original.data
               ? ""
               : "not the same record as the original";
  char text[200];
  if (s.first != original.start) {
    std::snprintf(text, sizeof text, "rebuilt from #%04X, the original starts at #%04X", s.first, original.start);
    return text;
  }
  if (converted.end != text_end(original.end)) {
    std::snprintf(text, sizeof text, "ends at #%04X, the original ends at #%04X", converted.end, original.end);
    return text;
  }
  // Equal, as nearly always: one comparison of each stretch.
  auto same = [&](int from, int to) {
    // Memory is indexed by address, the record's data by its distance from the record's start.
    return std::memcmp(&s.memory[static_cast<size_t>(from)], &original.data[static_cast<size_t>(from - original.start)],
                       static_cast<size_t>(to - from + 1)) == 0;
  };
  if (same(original.start, hires::PICTURE_LAST) &&
      (original.end <= hires::SPARE_LAST || same(hires::TEXT_FIRST, original.end)))
    return "";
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

int OriginalScreens::read_ahead() {
  if (ended_) return 0;
  Record r;
  for (;;) {
    const int got = file_.next(r);
    if (got <= 0) {
      // Only a clean end is remembered; after an error `ended_` stays false.
      ended_ = got == 0;
      return got;
    }
    if (r.kind != Kind::hires_screen) continue;
    Waiting w;
    // Both digests need the data, so they are taken before the record is moved away.
    w.record_hash = record_digest(r);
    w.picture_hash = picture_digest(r.data.data(), r.start, r.end);
    w.record = std::move(r);
    waiting_.push_back(std::move(w));
    assert(waiting_.size() <= WINDOW);
    return 1;
  }
}

OriginalScreens::Pairing OriginalScreens::pair(const Record &c, const Screen &s,
                                               const std::function<void(const Record &)> &missing) {
  Pairing p;
  const bool rebuilt = s.error.empty();
  const bool plain = c.kind == Kind::hires_screen;
  // What an original must look like to match: the same record, or a
  // screen from where the code started writing, up to where it ends.
  std::uint64_t wanted = 0;
  if (rebuilt) {
    if (plain) wanted = record_digest(c);
    else if (s.first >= hires::AREA_FIRST && s.first <= hires::PICTURE_LAST)
      wanted = picture_digest(&s.memory[static_cast<size_t>(s.first)], s.first, c.end);
  }
  auto matches = [&](const Waiting &w) {
    const Record &o = w.record;
    if (!rebuilt) return false;
    if (plain) return w.record_hash == wanted && compare(o, c, s).empty();
    return o.start == s.first && c.end == text_end(o.end) && w.picture_hash == wanted && compare(o, c, s).empty();
  };
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t first = none, found = none;
  for (std::size_t i = 0;; ++i) {
    // The queue is used up, so one more original is read, unless the window is full.
    if (i == waiting_.size()) {
      if (waiting_.size() >= WINDOW) {
        p.window_full = true;
        break;
      }
      const int got = read_ahead();
      if (got < 0) {
        p.outcome = Pairing::unreadable;
        return p;
      }
      if (got == 0) break;
    }
    const Waiting &w = waiting_[i];
    if (w.record.name != c.name) continue;
    if (first == none) first = i;
    if (matches(w)) {
      found = i;
      break;
    }
  }
  const std::size_t partner = found != none ? found : first;
  // With no original of that name the queue stays whole, and its screens can still pair with later
  // converted ones.
  if (partner == none) return p;
  for (std::size_t i = 0; i < partner; ++i) missing(waiting_[i].record);
  p.partner = std::move(waiting_[partner].record);
  // The partner goes too, as its record has been moved out: with partner 2, entries 0 and 1 were
  // reported missing and three are erased.
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(partner) + 1);
  if (found != none) {
    p.outcome = Pairing::same;
  } else {
    p.outcome = Pairing::different;
    p.why = rebuilt ? compare(p.partner, c, s) : "cannot rebuild: " + s.error;
    assert(!p.why.empty());
  }
  return p;
}

bool OriginalScreens::finish(const std::function<void(const Record &)> &missing) {
  // Queued screens come before the unread ones in the file, so they are handed over first.
  for (const Waiting &w : waiting_) missing(w.record);
  waiting_.clear();
  Record r;
  for (;;) {
    const int got = ended_ ? 0 : file_.next(r);
    if (got < 0) return false;
    if (got == 0) return true;
    if (r.kind == Kind::hires_screen) missing(r);
  }
}

}  // namespace view
