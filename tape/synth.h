// The sound of records: what the Oric's tape input expects, as samples at
// any rate from 8000 to 96000 Hz. Never touches a file: samples go to a
// sink, a block at a time.
//
// Every wave starts with a rising edge and is high for half its length
// rounded down (1 unit of 2, 1 of 3, 2 of 4), then low: the shape the
// Oric's own tape output has. Levels are +LEVEL and -LEVEL, silence 0.
//
// Edges fall at their exact times, also between samples: the sample next
// to an edge takes the value that puts the straight line between the two
// samples around the edge through the midpoint of the two levels exactly
// at the edge's time; every other sample is at a full level. So a 416 us
// wave keeps its length at 8000 Hz, where it spans 3.3 samples. (Edges are
// at least one unit, 1.67 samples at 8000 Hz, apart: no sample is shared by
// two edges.)
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "tape/record.h"
#include "tape/timing.h"

namespace tape {

class Synth {
 public:
  using Sink = std::function<void(const float *samples, std::size_t count)>;

  static constexpr int MIN_RATE = 8000;
  static constexpr int MAX_RATE = 96000;
  // The sound's true peak, between the samples, stays below full scale at
  // every rate: the band-limited waveform overshoots the sample values
  // around the edges that fall between samples, by up to 1.44 times (at
  // 12000 Hz; 1.32 at 22050, 1.29 at 44100, none at 48000 and 96000, where
  // every edge falls on a sample). At 0.65 that is -0.6 dBFS at worst, -1.3
  // at 22050 Hz and -1.5 at 44100 Hz, so a player's reconstruction or a
  // resampler does not clip.
  static constexpr float LEVEL = 0.65f;

  // `rate` from MIN_RATE to MAX_RATE (asserted).
  Synth(int rate, Speed speed, Sink sink);

  // The silence before the record, then its sound: lead-in, 0x24, header,
  // name and 0, gap, data (tape/timing.h).
  void record(const Record &r);
  // The closing silence; hands every sample still held to the sink. Call
  // once, last.
  void finish();

  // The pieces the records are made of.
  void silence(long long units);
  void byte(std::uint8_t b);
  void ones(int count);
  void bit(int value);

  long long units() const { return t_; }
  // Samples of everything so far once finish() has run: units() * rate /
  // 4800, rounded up.
  long long samples() const { return next_; }

 private:
  void segment(float level, long long units);
  void edge(float to);
  void put(float v);
  void flush(bool all);

  long long rate_;
  Speed speed_;
  Sink sink_;
  long long t_ = 0;      // units so far
  long long next_ = 0;   // index of the next sample
  float level_ = 0.0f;   // the level of the current segment
  bool have_next_ = false;  // the next sample's value is set by an edge
  float next_value_ = 0.0f;
  long long set_sample_ = -2;  // the last sample an edge gave a value to
  std::vector<float> block_;  // the last sample stays here until the next edge is placed
  bool finished_ = false;
};

}  // namespace tape
