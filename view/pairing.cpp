#include "view/pairing.h"

#include <cstdio>
#include <utility>

#include "hires/layout.h"

namespace view {

namespace {

int text_end(int end) { return end > hires::SPARE_LAST ? end : hires::SPARE_LAST; }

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
      ended_ = got == 0;
      return got;
    }
    if (r.kind != Kind::hires_screen) continue;
    waiting_.push_back(std::move(r));
    return 1;
  }
}

OriginalScreens::Pairing OriginalScreens::pair(const Record &c, const Screen &s,
                                               const std::function<void(const Record &)> &missing) {
  Pairing p;
  const int first_written = s.error.empty() ? s.first : c.start;
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t partner = none;
  for (std::size_t i = 0;; ++i) {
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
    const Record &o = waiting_[i];
    if (o.name != c.name) continue;
    if (partner == none) partner = i;
    if (o.start == first_written) {
      partner = i;
      break;
    }
  }
  if (partner == none) return p;
  for (std::size_t i = 0; i < partner; ++i) missing(waiting_[i]);
  p.partner = std::move(waiting_[partner]);
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(partner) + 1);
  p.why = s.error.empty() ? compare(p.partner, c, s) : "cannot rebuild: " + s.error;
  p.outcome = p.why.empty() ? Pairing::same : Pairing::different;
  return p;
}

bool OriginalScreens::finish(const std::function<void(const Record &)> &missing) {
  for (const Record &o : waiting_) missing(o);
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
