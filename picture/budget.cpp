#include "picture/budget.h"

#include <cassert>
#include <cmath>

#include "compress/encode.h"
#include "hires/layout.h"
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
};

Candidate make(const Image &target, Settings s, double rate, const std::vector<std::uint8_t> *start) {
  s.rate = rate;
  Candidate c{convert(target, s, start), {}};
  c.size = klimp_size(c.screen);
  return c;
}

}  // namespace

Budgeted convert_within(const Image &target, const Settings &settings, int max_bytes) {
  const Settings quick = fast_settings(settings);
  const bool quick_only = settings.passes <= quick.passes && settings.beam <= quick.beam;
  Budgeted out;
  auto consider = [&](const Candidate &c, double &best_quality) {
    if (c.size.bytes > max_bytes) return;
    const double q = quality(target, screen_image(c.screen.data()));
    if (!out.fits || q < best_quality) {
      out.screen = c.screen;
      out.size = c.size;
      out.fits = true;
      best_quality = q;
    }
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

  // The plain search may fit already.
  Candidate first = make(target, settings, settings.rate, nullptr);
  consider(first, best_quality);
  if (first.size.bytes <= max_bytes) return out;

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
    if (high > MAX_RATE) return out;  // the flat screen it is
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
  if (quick_only) return out;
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
  return out;
}

}  // namespace picture
