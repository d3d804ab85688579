#include "tape/synth.h"

#include <cassert>

namespace tape {

namespace {

constexpr std::size_t BLOCK = 8192;
constexpr long long U = UNITS_PER_SECOND;

long long ceil_div(long long a, long long b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

}  // namespace

Synth::Synth(int rate, Speed speed, Sink sink) : rate_(rate), speed_(speed), sink_(std::move(sink)) {
  assert(rate >= MIN_RATE && rate <= MAX_RATE);
  block_.reserve(BLOCK + 1);
}

void Synth::record(const Record &r) {
  silence(SILENCE_UNITS);
  for (int i = 0; i < lead_in_bytes(speed_); ++i) byte(tap::SYNC);
  byte(tap::LEAD_END);
  for (std::uint8_t b : r.head()) byte(b);
  ones(header_gap_bits(speed_));
  for (std::uint8_t b : r.data) byte(b);
}

void Synth::finish() {
  assert(!finished_);
  silence(END_SILENCE_UNITS);
  flush(true);
  finished_ = true;
}

void Synth::silence(long long units) { segment(0.0f, units); }

void Synth::byte(std::uint8_t b) {
  for (int i = 0; i < BITS_PER_BYTE; ++i) bit(byte_bit(b, i));
}

void Synth::ones(int count) {
  for (int i = 0; i < count; ++i) bit(1);
}

void Synth::bit(int value) {
  const BitWaves w = bit_waves(value, speed_);
  const int high = w.wave_units / 2;
  for (int i = 0; i < w.waves; ++i) {
    segment(LEVEL, high);
    segment(-LEVEL, w.wave_units - high);
  }
}

void Synth::segment(float level, long long units) {
  assert(!finished_ && units > 0);
  if (level != level_) edge(level);
  t_ += units;
  // Every sample before the next edge, which falls at t_.
  const long long end = ceil_div(t_ * rate_, U);
  while (next_ < end) {
    put(have_next_ ? next_value_ : level);
    have_next_ = false;
  }
}

// An edge at t_ from level_ to `to`. With k the first sample at or after
// it and d its distance from sample k-1 (0 < d <= 1, in samples), the line
// from sample k-1 to sample k must cross the midpoint m at d.
void Synth::edge(float to) {
  const long long x = t_ * rate_;  // the edge's position, in samples times U
  const long long k = ceil_div(x, U);
  assert(k == next_ && !have_next_);
  const double d = static_cast<double>(x - (k - 1) * U) / U;
  const double a = level_, b = to, m = (a + b) / 2;
  if (d <= 0.5) {
    // Sample k-1, already written at level a, moves towards the edge.
    assert(k - 1 > set_sample_ && !block_.empty());
    block_.back() = static_cast<float>((m - d * b) / (1 - d));
    set_sample_ = k - 1;
  } else {
    have_next_ = true;
    next_value_ = static_cast<float>(a + (b - a) / (2 * d));
    set_sample_ = k;
  }
  level_ = to;
}

void Synth::put(float v) {
  block_.push_back(v);
  ++next_;
  if (block_.size() > BLOCK) flush(false);
}

// Hands the block to the sink; without `all` its last sample stays, for
// the next edge to move.
void Synth::flush(bool all) {
  if (block_.empty()) return;
  const std::size_t count = all ? block_.size() : block_.size() - 1;
  if (count > 0) sink_(block_.data(), count);
  block_.erase(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace tape
