#include "picture/budget.h"

#include <cassert>
#include <cmath>

#include "compress/encode.h"
#include "hires/layout.h"
#include "picture/blur.h"
#include "picture/quality.h"

namespace picture {

KlimpSize klimp_size(const std::vector<std::uint8_t> &screen) {
  assert(screen.size() == static_cast<size_t>(hires::PICTURE_BYTES));
  unsigned char out[klimp::ENCODED_CAPACITY];
  const klimp::ScreenCode code =
      klimp::code_screen(screen.data(), hires::PICTURE_BYTES, hires::PICTURE_FIRST, hires::PICTURE_LAST, out);
  if (code.verdict == klimp::NotCompressed::no) return {true, code.record_size};
  return {false, hires::PICTURE_BYTES};
}

namespace {

// The largest rate tried: far past the point where every screen is a few
// runs of one byte.
constexpr double MAX_RATE = 1e8;

struct Candidate {
  std::vector<std::uint8_t> screen;
  KlimpSize size;
  double rate = 0;
};

Candidate make(const Image &target, Settings s, double rate, const std::vector<std::uint8_t> *start) {
  s.rate = rate;
  Candidate c{convert(target, s, start), {}, rate};
  c.size = klimp_size(c.screen);
  return c;
}

}  // namespace

Budgeted convert_within(const Image &target, const Settings &wanted, int max_bytes) {
  // The rate is found with the model alone, whose sizes follow the rate
  // smoothly; the figure then polishes the screen chosen, at its rate.
  Settings settings = wanted;
  settings.figure_decides = false;
  settings.polish = 0;
  const Settings quick = fast_settings(settings);
  const bool quick_only = settings.passes <= quick.passes && settings.beam <= quick.beam;
  Budgeted out;
  double chosen_rate = -1;  // of the screen in `out`, when the search made it
  std::vector<Lab> blurred_target;  // the figure's half that stays the same, made once
  auto consider = [&](const Candidate &c, double &best_quality) {
    if (c.size.bytes > max_bytes) return;
    if (blurred_target.empty()) blurred_target = lab_pixels(blur(target));
    const double q = quality_of(blurred_target, screen_image(c.screen.data()));
    if (!out.fits || q < best_quality) {
      out.screen = c.screen;
      out.size = c.size;
      out.fits = true;
      best_quality = q;
      chosen_rate = c.rate;
    }
  };
  // The polish of the screen chosen, kept when it still fits and is better.
  auto polished = [&](double &best_quality) {
    if (wanted.polish <= 0 || chosen_rate < 0) return;
    Settings p = wanted;
    p.passes = 0;
    const std::vector<std::uint8_t> from = out.screen;
    consider(make(target, p, chosen_rate, &from), best_quality);
  };
  double best_quality = 0;

  // One byte all over is the smallest screen there is: below its size
  // nothing fits, and from its size up it always does.
  const std::vector<std::uint8_t> flat(static_cast<size_t>(hires::PICTURE_BYTES), 0x40);
  const Candidate smallest{flat, klimp_size(flat)};
  if (smallest.size.bytes > max_bytes) {
    out.screen = smallest.screen;
    out.size = smallest.size;
    return out;
  }
  consider(smallest, best_quality);
  chosen_rate = -1;

  // The plain search may fit already.
  Candidate first = make(target, settings, settings.rate, nullptr);
  consider(first, best_quality);
  if (first.size.bytes <= max_bytes) {
    polished(best_quality);
    return out;
  }

  // Quick searches bracket the rate: `low` too small, `high` fits.
  double low = settings.rate, high = settings.rate > 0 ? settings.rate * 4 : 50;
  Candidate fitting;
  for (;;) {
    Candidate c = make(target, quick, high, nullptr);
    consider(c, best_quality);
    if (c.size.bytes <= max_bytes) {
      fitting = std::move(c);
      break;
    }
    low = high;
    high *= 8;
    if (high > MAX_RATE) return out;  // the flat screen it is, or nearly
  }
  for (int step = 0; step < 5 && high > low * 1.1; ++step) {
    const double middle = std::sqrt(low * high);
    Candidate c = make(target, quick, middle, nullptr);
    consider(c, best_quality);
    if (c.size.bytes <= max_bytes) {
      high = middle;
      fitting = std::move(c);
    } else {
      low = middle;
    }
  }
  if (quick_only) {
    polished(best_quality);
    return out;
  }
  // The full search from the quick screen that fits, its rate raised until
  // its screen fits too.
  double rate = high;
  const std::vector<std::uint8_t> *from = &fitting.screen;
  Candidate full;
  for (int step = 0; step < 4; ++step) {
    full = make(target, settings, rate, from);
    consider(full, best_quality);
    if (full.size.bytes <= max_bytes) break;
    from = &full.screen;
    rate *= 1.3;
  }
  polished(best_quality);
  return out;
}

}  // namespace picture
