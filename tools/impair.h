// What a tape, a deck, a cable or a sound card does to a recording, applied
// to samples in memory: the damage harness (tools/tape_damage.cpp) and the
// decoder's tests share these. Every random choice comes from a seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "tools/rng.h"

namespace impair {

using Samples = std::vector<float>;

// Samples from `from` on, `count` of them, within the recording.
inline void clip_range(const Samples &s, std::size_t &from, std::size_t &count) {
  from = std::min(from, s.size());
  count = std::min(count, s.size() - from);
}

// The signal gone: samples at 0.
inline void dropout(Samples &s, std::size_t from, std::size_t count) {
  clip_range(s, from, count);
  std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(from), count, 0.0f);
}

// Noise in place of the signal, uniform at up to `level`.
inline void burst(Samples &s, std::size_t from, std::size_t count, float level, std::uint64_t seed) {
  clip_range(s, from, count);
  seeded::Rng rng(seed);
  for (std::size_t i = from; i < from + count; ++i)
    s[i] = level * (static_cast<float>(rng.below(65536)) / 32767.5f - 1.0f);
}

// `count` samples from `from` on multiplied by `gain` (a worn stretch of
// tape, a knob turned and turned back).
inline void level_step(Samples &s, std::size_t from, std::size_t count, float gain) {
  clip_range(s, from, count);
  for (std::size_t i = from; i < from + count; ++i) s[i] *= gain;
}

inline void gain(Samples &s, float g) { level_step(s, 0, s.size(), g); }

// From `from` on the signal is upside down (a cable swapped mid-way, an
// edit between two takes).
inline void polarity_flip(Samples &s, std::size_t from) { level_step(s, from, s.size(), -1.0f); }

// One sample that is no number, or infinite (a float file written by a
// broken program).
inline void not_finite(Samples &s, std::size_t at, bool infinite) {
  if (at < s.size())
    s[at] = infinite ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
}

// Second-order high-pass section (bilinear transform) with quality `q`.
inline void high_pass_section(Samples &s, int rate, double hz, double q) {
  const double w = 2 * 3.14159265358979323846 * hz / rate;
  const double alpha = std::sin(w) / (2 * q), c = std::cos(w);
  const double a0 = 1 + alpha;
  const double b0 = (1 + c) / 2 / a0, b1 = -(1 + c) / a0, b2 = b0;
  const double a1 = -2 * c / a0, a2 = (1 - alpha) / a0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (float &v : s) {
    const double x = v;
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    v = static_cast<float>(y);
  }
}

// A Butterworth high-pass of 2 or 4 poles: what a small coupling capacitor,
// a telephone line or an aggressive "remove rumble" setting does.
inline void high_pass(Samples &s, int rate, double hz, int poles) {
  if (poles == 2) {
    high_pass_section(s, rate, hz, std::sqrt(0.5));
  } else {
    high_pass_section(s, rate, hz, 0.54119610);
    high_pass_section(s, rate, hz, 1.30656296);
  }
}

// Each sample held `times` times: a low-rate recording at a higher rate,
// as a sound card plays it back without a filter.
inline Samples hold(const Samples &s, int times) {
  Samples out;
  out.reserve(s.size() * static_cast<std::size_t>(times));
  for (float v : s) out.insert(out.end(), static_cast<std::size_t>(times), v);
  return out;
}

}  // namespace impair
