// The tape signal in memory: edges at their exact times, the sound as long
// as the timing model says, records through sound and back at both speeds
// and many rates, and what the decoder makes of faults and of no signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tape/decoder.h"
#include "tape/synth.h"
#include "tape/timing.h"
#include "tests/wav_records.h"
#include "tools/impair.h"

namespace {

using tape::Decoded;
using tape::Record;
using tape::Speed;
using wavtest::Bytes;
using wavtest::Records;

const char *name_of(Speed s) { return s == Speed::fast ? "fast" : "slow"; }

// Samples as a 16-bit file holds them.
float as_16_bit(float v) { return std::round(v * 32767.0f) / 32767.0f; }

// Builds a recording with `write` and hears it; `change` may alter each
// block of samples on the way (it sees the position of the block's first
// sample).
std::vector<Decoded> hear(int rate, Speed speed, const std::function<void(tape::Synth &)> &write,
                          const std::function<void(float *, size_t, long long)> &change = {}) {
  std::vector<Decoded> heard;
  tape::Decoder decoder(rate, [&](const Decoded &d) { heard.push_back(d); });
  long long at = 0;
  tape::Synth synth(rate, speed, [&](const float *s, size_t n) {
    std::vector<float> block(s, s + n);
    for (float &v : block) v = as_16_bit(v);
    if (change) change(block.data(), n, at);
    at += static_cast<long long>(n);
    decoder.feed(block.data(), n);
  });
  write(synth);
  synth.finish();
  decoder.finish();
  return heard;
}

std::vector<Decoded> round_trip(const Records &records, Speed speed, int rate) {
  return hear(rate, speed, [&](tape::Synth &s) {
    for (const Record &r : records) s.record(r);
  });
}

// ---- the sound ----

// Rising and falling edges (in units) of a byte's waves from `t` on.
void model_edges(std::uint8_t b, Speed speed, long long &t, std::vector<long long> &rising,
                 std::vector<long long> &falling) {
  for (int i = 0; i < tape::BITS_PER_BYTE; ++i) {
    const tape::BitWaves w = tape::bit_waves(tape::byte_bit(b, i), speed);
    for (int k = 0; k < w.waves; ++k) {
      rising.push_back(t);
      falling.push_back(t + w.wave_units / 2);
      t += w.wave_units;
    }
  }
}

TEST(WavSound, EdgesCrossAtTheirExactTimesAtEveryRate) {
  const Bytes bytes = {0x16, 0x24, 0x00, 0xFF, 0x55, 0xAA, 0x0F, 0xF0, 0x81};
  for (const Speed speed : {Speed::fast, Speed::slow}) {
    for (const int rate : {8000, 11025, 22050, 44100, 48000, 96000}) {
      SCOPED_TRACE(std::string(name_of(speed)) + " at " + std::to_string(rate) + " Hz");
      std::vector<float> samples;
      tape::Synth synth(rate, speed, [&](const float *s, size_t n) { samples.insert(samples.end(), s, s + n); });
      const long long lead = 7;  // whole units of silence, then the first edge
      synth.silence(lead);
      for (std::uint8_t b : bytes) synth.byte(b);
      synth.finish();

      long long t = lead;
      std::vector<long long> rising, falling;
      for (std::uint8_t b : bytes) model_edges(b, speed, t, rising, falling);
      // Where the line between two samples crosses 0, in samples.
      std::vector<double> up, down;
      for (size_t i = 1; i < samples.size(); ++i) {
        const double a = samples[i - 1], b = samples[i];
        if (a <= 0 && b > 0 && a < 0) up.push_back(static_cast<double>(i - 1) + a / (a - b));
        if (a >= 0 && b < 0) down.push_back(static_cast<double>(i - 1) + a / (a - b));
        if (a == 0 && b > 0 && i > 1 && samples[i - 2] < 0) up.push_back(static_cast<double>(i - 1));
      }
      // The first rising edge leaves the silence, at half a swing: it is
      // the only edge not through 0.
      ASSERT_EQ(up.size() + 1, rising.size());
      ASSERT_EQ(down.size(), falling.size());
      const double per_unit = static_cast<double>(rate) / tape::UNITS_PER_SECOND;
      for (size_t i = 0; i < up.size(); ++i)
        ASSERT_NEAR(up[i], static_cast<double>(rising[i + 1]) * per_unit, 1e-4) << "rising edge " << i + 1;
      for (size_t i = 0; i < down.size(); ++i)
        ASSERT_NEAR(down[i], static_cast<double>(falling[i]) * per_unit, 1e-4) << "falling edge " << i;
      // Every other sample is at a full level: one sample per edge moves.
      size_t between = 0;
      for (float v : samples)
        if (v != 0.0f && std::fabs(v) != tape::Synth::LEVEL) ++between;
      EXPECT_LE(between, rising.size() + falling.size() + 1);
    }
  }
}

TEST(WavSound, LastsWhatTheTimingModelSays) {
  const Records records = wavtest::examples();
  ASSERT_EQ(records.size(), 6u);
  for (const Speed speed : {Speed::fast, Speed::slow}) {
    for (const int rate : {8000, 11025}) {
      long long samples = 0;
      tape::Synth synth(rate, speed, [&](const float *, size_t n) { samples += static_cast<long long>(n); });
      long long expected = tape::END_SILENCE_UNITS;
      for (const Record &r : records) {
        synth.record(r);
        expected += tape::SILENCE_UNITS + tape::record_units(r, speed);
      }
      synth.finish();
      EXPECT_EQ(synth.units(), expected);
      // Every sample up to the end of the last unit.
      EXPECT_EQ(samples, (expected * rate + tape::UNITS_PER_SECOND - 1) / tape::UNITS_PER_SECOND);
      EXPECT_EQ(synth.samples(), samples);
    }
  }
  // A record's duration: the lead-in of at least two seconds, 0x24, the
  // header bytes, the gap of a tenth of a second, the data.
  const Record &hello = records[0];
  const long long head = tape::bytes_units(hello.head().data(), static_cast<long long>(hello.head().size()), Speed::fast);
  const long long data = tape::bytes_units(hello.data.data(), static_cast<long long>(hello.data.size()), Speed::fast);
  EXPECT_EQ(tape::lead_in_bytes(Speed::fast), 291);
  EXPECT_EQ(tape::lead_in_bytes(Speed::slow), 47);
  EXPECT_EQ(tape::record_units(hello, Speed::fast),
            291 * tape::byte_units(0x16, Speed::fast) + tape::byte_units(0x24, Speed::fast) + head + 480 + data);
}

// A run of bytes lasts what its bytes last one by one, whatever its length
// and wherever it starts (the sum goes eight bytes at a time), for every
// byte value and at both speeds. The oracle is byte_units, the model itself.
TEST(WavSound, BytesLastTheirBytesOneByOne) {
  std::mt19937 rng(4800);
  Bytes bytes(256 + 64);
  for (int b = 0; b < 256; ++b) bytes[static_cast<size_t>(b)] = static_cast<std::uint8_t>(b);
  for (size_t i = 256; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(rng());
  for (const Speed speed : {Speed::fast, Speed::slow}) {
    for (size_t from = 0; from < 8; ++from) {
      for (size_t count = 0; from + count <= bytes.size(); count += count < 40 ? 1 : 37) {
        long long one_by_one = 0;
        for (size_t i = from; i < from + count; ++i) one_by_one += tape::byte_units(bytes[i], speed);
        EXPECT_EQ(tape::bytes_units(bytes.data() + from, static_cast<long long>(count), speed), one_by_one)
            << name_of(speed) << ", " << count << " bytes from " << from;
      }
    }
  }
}

// ---- round trips ----

struct Trip {
  Speed speed;
  int rate;
  const char *set;  // "examples", "corners" (with the 64 KiB block) or "corners-small"
};

void PrintTo(const Trip &t, std::ostream *os) { *os << name_of(t.speed) << " at " << t.rate << " Hz, " << t.set; }

std::string trip_name(const testing::TestParamInfo<Trip> &info) {
  std::string set = info.param.set;
  for (char &c : set)
    if (c == '-') c = '_';
  return std::string(name_of(info.param.speed)) + "_" + std::to_string(info.param.rate) + "_" + set;
}

class WavRoundTrip : public testing::TestWithParam<Trip> {};

TEST_P(WavRoundTrip, EveryRecordComesBackExactly) {
  const Trip &p = GetParam();
  const std::string set = p.set;
  const Records records = set == "examples" ? wavtest::examples() : wavtest::corners(set == "corners");
  ASSERT_FALSE(records.empty());
  const std::vector<Decoded> heard = round_trip(records, p.speed, p.rate);
  ASSERT_EQ(heard.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    EXPECT_FALSE(heard[i].damaged()) << heard[i].fault_count << " faults";
    EXPECT_EQ(heard[i].speed, p.speed);
    EXPECT_TRUE(heard[i].record == records[i]);
  }
}

// Fast at every usual rate; slow, whose sound lasts six times as long, at
// fewer, with the 64 KiB block (47 minutes of sound) at the lowest.
INSTANTIATE_TEST_SUITE_P(
    Tape, WavRoundTrip,
    testing::Values(Trip{Speed::fast, 8000, "examples"}, Trip{Speed::fast, 11025, "examples"},
                    Trip{Speed::fast, 22050, "examples"}, Trip{Speed::fast, 44100, "examples"},
                    Trip{Speed::fast, 48000, "examples"}, Trip{Speed::fast, 96000, "examples"},
                    Trip{Speed::fast, 8000, "corners"}, Trip{Speed::fast, 22050, "corners"},
                    Trip{Speed::fast, 44100, "corners"}, Trip{Speed::fast, 96000, "corners"},
                    Trip{Speed::slow, 8000, "examples"}, Trip{Speed::slow, 22050, "examples"},
                    Trip{Speed::slow, 8000, "corners"}, Trip{Speed::slow, 44100, "corners-small"},
                    Trip{Speed::slow, 96000, "corners-small"}),
    trip_name);

// ---- faults ----

// Three records; the middle one is written by `middle` instead of
// Synth::record.
struct ThreeRecords {
  Record first = wavtest::make("FIRST", 0x0500, Bytes(100, 0x11));
  Record middle = wavtest::make("MIDDLE", 0x4000, [] {
    Bytes b(1500);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
    return b;
  }());
  Record last = wavtest::make("LAST", 0x9000, Bytes(200, 0xE5));

  // Where the sound of data byte `index` of the middle record starts, in
  // seconds.
  double data_byte_seconds(Speed speed, size_t index) const {
    long long t = 2 * tape::SILENCE_UNITS + tape::record_units(first, speed);
    const Bytes head = middle.head();
    t += tape::lead_in_bytes(speed) * static_cast<long long>(tape::byte_units(0x16, speed)) +
         tape::byte_units(0x24, speed) + tape::bytes_units(head.data(), static_cast<long long>(head.size()), speed) +
         tape::HEADER_GAP_UNITS + tape::bytes_units(middle.data.data(), static_cast<long long>(index), speed);
    return tape::seconds(t);
  }

  // A quarter into the gap between the middle record's name and its data.
  double gap_seconds(Speed speed) const {
    return data_byte_seconds(speed, 0) - tape::seconds(tape::HEADER_GAP_UNITS) * 3 / 4;
  }

  // Where the middle record's sound starts (its lead-in), in seconds.
  double middle_seconds(Speed speed) const {
    return tape::seconds(2 * tape::SILENCE_UNITS + tape::record_units(first, speed));
  }

  // The middle record's lead-in, 0x24 and head.
  void begin_middle(tape::Synth &s, Speed speed, const Bytes &head) const {
    s.silence(tape::SILENCE_UNITS);
    for (int i = 0; i < tape::lead_in_bytes(speed); ++i) s.byte(0x16);
    s.byte(0x24);
    for (std::uint8_t b : head) s.byte(b);
  }

  std::vector<Decoded> hear(Speed speed, int rate, const std::function<void(tape::Synth &)> &write_middle,
                            const std::function<void(float *, size_t, long long)> &change = {}) const {
    return ::hear(
        rate, speed,
        [&](tape::Synth &s) {
          s.record(first);
          write_middle(s);
          s.record(last);
        },
        change);
  }

  // The first and last came back whole whatever happened to the middle one.
  void expect_neighbours_whole(const std::vector<Decoded> &heard) const {
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_FALSE(heard[0].damaged());
    EXPECT_TRUE(heard[0].record == first);
    EXPECT_FALSE(heard[2].damaged());
    EXPECT_TRUE(heard[2].record == last);
  }
};

// ---- damage to the sound ----

// What a damaged recording must give: every record; the first and last
// clean and exact; the middle one clean and exact, or damaged with its
// first fault at the byte the damage struck, and every wrong byte of it at
// a fault. A wrong record is never reported clean.
struct Impairment {
  const char *what;
  Speed speed;
  // Where the damage strikes: a data byte of the middle record and a
  // fraction of it (700.5: halfway through byte 700); IN_THE_GAP, the gap
  // before its data (a quarter into it, or the fraction `from_lead_in`
  // when that is set); when otherwise negative, at `from_lead_in` seconds
  // from the start of the middle record's lead-in.
  double at_byte;
  double from_lead_in;
  std::function<void(impair::Samples &, int rate, size_t at)> apply;
  bool damaged;  // the middle record must be reported damaged (else clean)
  // When set, data bytes 290 to 309 of the middle record are all this
  // byte, which frames well at more than one offset.
  int run_of = -1;
  // The damage leaves no sign in the waves: the first fault is where the
  // bytes stop framing, up to a byte later.
  bool unseen = false;
};
constexpr double IN_THE_GAP = -2;

void expect_heard_through(const Impairment &c) {
  SCOPED_TRACE(std::string(c.what) + ", " + name_of(c.speed));
  ThreeRecords t;
  if (c.run_of >= 0) std::fill_n(t.middle.data.begin() + 290, 20, static_cast<std::uint8_t>(c.run_of));
  const int rate = 44100;
  impair::Samples sound;
  tape::Synth synth(rate, c.speed, [&](const float *s, size_t n) { sound.insert(sound.end(), s, s + n); });
  synth.record(t.first);
  synth.record(t.middle);
  synth.record(t.last);
  synth.finish();
  const size_t byte = static_cast<size_t>(std::max(0.0, c.at_byte));
  const double at_s = c.at_byte >= 0 ? t.data_byte_seconds(c.speed, byte) +
                                           (c.at_byte - static_cast<double>(byte)) *
                                               (t.data_byte_seconds(c.speed, byte + 1) - t.data_byte_seconds(c.speed, byte))
                       : c.at_byte == IN_THE_GAP
                           ? (c.from_lead_in > 0 ? t.data_byte_seconds(c.speed, 0) -
                                                       (1 - c.from_lead_in) * tape::seconds(tape::HEADER_GAP_UNITS)
                                                 : t.gap_seconds(c.speed))
                                                 : t.middle_seconds(c.speed) + c.from_lead_in;
  c.apply(sound, rate, static_cast<size_t>(std::llround(at_s * rate)));
  std::vector<Decoded> heard;
  tape::Decoder decoder(rate, [&](const Decoded &d) { heard.push_back(d); });
  for (size_t i = 0; i < sound.size(); i += 4096) decoder.feed(sound.data() + i, std::min<size_t>(4096, sound.size() - i));
  decoder.finish();
  t.expect_neighbours_whole(heard);
  const Decoded &d = heard[1];
  EXPECT_EQ(d.record.header, t.middle.header);
  EXPECT_EQ(d.record.name, t.middle.name);
  if (!c.damaged) {
    EXPECT_FALSE(d.damaged()) << d.fault_count << " faults, the first at byte "
                              << (d.faults.empty() ? -1 : d.faults[0].index);
    EXPECT_TRUE(d.record == t.middle);
    return;
  }
  ASSERT_TRUE(d.damaged());
  EXPECT_EQ(d.faults[0].part, tape::Part::data);
  EXPECT_NEAR(static_cast<double>(d.faults[0].index), std::floor(c.at_byte), 1);
  // At the damage, or at the start of the byte it struck.
  const double byte_s = t.data_byte_seconds(c.speed, byte + 1) - t.data_byte_seconds(c.speed, byte);
  EXPECT_GE(d.faults[0].seconds, at_s - 1.5 * byte_s);
  EXPECT_LE(d.faults[0].seconds, at_s + 0.002 + (c.unseen ? byte_s : 0));
  ASSERT_LE(d.fault_count, static_cast<long long>(Decoded::MAX_FAULTS_KEPT));
  ASSERT_EQ(d.record.data.size() + static_cast<size_t>(d.missing), t.middle.data.size());
  for (size_t i = 0; i < d.record.data.size(); ++i) {
    if (d.record.data[i] == t.middle.data[i]) continue;
    bool flagged = false;
    for (const tape::Fault &f : d.faults) flagged = flagged || f.index == static_cast<long long>(i);
    EXPECT_TRUE(flagged) << "data byte " << i << " wrong, no fault there";
  }
}

TEST(WavImpairments, TheRecordsComeThroughAndNoWrongByteIsCalledClean) {
  auto not_finite = [](bool infinite) {
    return [infinite](impair::Samples &s, int, size_t at) { impair::not_finite(s, at, infinite); };
  };
  auto dropout = [](double ms) {
    return [ms](impair::Samples &s, int rate, size_t at) {
      impair::dropout(s, at, static_cast<size_t>(std::lround(ms * rate / 1000)));
    };
  };
  auto burst = [](impair::Samples &s, int rate, size_t at) { impair::burst(s, at, static_cast<size_t>(rate / 1000), 0.8f, 3); };
  auto high_pass = [](double hz, int poles) {
    return [hz, poles](impair::Samples &s, int rate, size_t) { impair::high_pass(s, rate, hz, poles); };
  };
  auto step = [](impair::Samples &s, int rate, size_t at) { impair::level_step(s, at, static_cast<size_t>(2 * rate), 0.1f); };
  auto flip = [](impair::Samples &s, int, size_t at) { impair::polarity_flip(s, at); };
  const Impairment cases[] = {
      {"a 1 ms noise burst", Speed::fast, 900.5, 0, burst, true},
      {"the level 20 dB down for 2 s", Speed::fast, 300.1, 0, step, true},
      {"the polarity flipped", Speed::fast, 1000.45, 0, flip, true},
      // Readable, though every wave has moved.
      {"a 2-pole high-pass at 900 Hz", Speed::fast, -1, 0, high_pass(900, 2), false},
      {"a 4-pole high-pass at 450 Hz", Speed::fast, -1, 0, high_pass(450, 4), false},
      // Its edges come up to the middle slowly, but not late.
      {"a 4-pole high-pass at 350 Hz", Speed::fast, -1, 0, high_pass(350, 4), false},
      {"a 2-pole high-pass at 900 Hz", Speed::slow, -1, 0, high_pass(900, 2), false},
      {"a NaN between two records", Speed::fast, -1, -0.5, not_finite(false), false},
      {"a NaN in the lead-in", Speed::fast, -1, 1.0, not_finite(false), false},
      {"a NaN in a data byte", Speed::fast, 700.5, 0, not_finite(false), true},
      {"an infinite sample in a data byte", Speed::fast, 700.5, 0, not_finite(true), true},
      {"a NaN in a data byte", Speed::slow, 300.5, 0, not_finite(false), true},
      // A dropout costs no bit where the edges heard around it leave one
      // way of filling it. Byte 300 is 0x34, 33 units long, its rising
      // edges at 0, 3, 6, 9, 11, 14, 16, 18, 21, 24 (the parity bit, a 0),
      // 27, 29 and 31 units; a 0.5 ms dropout is 2.4 units. A wave it
      // swallowed the middle edge of can only be two 1s when 4 units long;
      // two 0s (6 units) could be three 1s, and a 0 and a 1 a 1 and a 0,
      // but only one of each pair puts its edges where the signal was not
      // heard and leaves the byte's stop bits where they belong. A dropout
      // that ends in a high half makes an edge of its own, which rules
      // nothing out; neither does an edge heard just before or after it,
      // which may have moved a little. A 1 and a 0 among the data bits,
      // each edge of either order where the signal was not heard, frame
      // either way, and stay a fault.
      {"a 0.3 ms dropout inside a wave", Speed::fast, 300.2, 0, dropout(0.3), false},
      {"a 0.5 ms dropout that merges two 1 bits", Speed::fast, 300.452, 0, dropout(0.5), false},
      {"a 0.5 ms dropout that merges two 0 bits", Speed::fast, 300.12, 0, dropout(0.5), false},
      {"a 0.5 ms dropout that merges the parity bit and a stop bit", Speed::fast, 300.76, 0, dropout(0.5), false},
      {"a 0.5 ms dropout that ends in a high half", Speed::fast, 300.04, 0, dropout(0.5), false},
      {"a 0.5 ms dropout that ends just before an edge", Speed::fast, 300.10, 0, dropout(0.5), false},
      {"a 0.5 ms dropout that starts just after an edge", Speed::fast, 300.28, 0, dropout(0.5), false},
      // After a 0 bit's long low half the signal's middle lies below the
      // level a dropout holds: its start is heard as a weak high half,
      // which is the dropout's too.
      {"a 0.3 ms dropout that starts in a 0 bit's low half", Speed::fast, 300.26, 0, dropout(0.3), false},
      {"a 0.3 ms dropout", Speed::fast, 700.37, 0, dropout(0.3), false},
      {"a 0.5 ms dropout", Speed::fast, 1200.61, 0, dropout(0.5), false},
      {"a 0.5 ms dropout that merges a 1 and a 0", Speed::fast, 300.5, 0, dropout(0.5), true},
      {"a 0.5 ms dropout that merges a 0 and a 1", Speed::fast, 300.22, 0, dropout(0.5), true},
      // At the slow speed every bit is 16 units of one kind of wave, far
      // longer than a short dropout: byte 400 is 0xF0, five 0 bits of
      // long waves from its start, then eight 1 bits of short ones. A
      // dropout among waves of one kind costs nothing, and one where the
      // kinds meet is settled by where the bit before it ends; one longer
      // than a bit may hide a bit of the other kind, and is a fault.
      {"a 0.5 ms dropout among long waves", Speed::slow, 400.2, 0, dropout(0.5), false},
      {"a 0.5 ms dropout among short waves", Speed::slow, 400.577, 0, dropout(0.5), false},
      {"a 1 ms dropout where a 0 bit meets a 1 bit", Speed::slow, 400.375, 0, dropout(1.0), false},
      {"a 4 ms dropout", Speed::slow, 400.5, 0, dropout(4.0), true},
      // Outside the record's bytes: nothing of it is lost.
      {"a 0.5 ms dropout in the gap before the data", Speed::fast, IN_THE_GAP, 0, dropout(0.5), false},
      {"a 1 ms dropout in the gap before the data", Speed::slow, IN_THE_GAP, 0, dropout(1.0), false},
      {"a 0.5 ms dropout in the lead-in", Speed::fast, -1, 1.0, dropout(0.5), false},
      // Noise two thirds into the gap that frames as a byte (a start bit,
      // then the gap's 1s): the gap's 1s going on after it show that the
      // data had not begun, and nothing of them slips.
      {"a 1 ms noise burst late in the gap before the data", Speed::fast, IN_THE_GAP, 0.685, burst, false},
      // 0x7F framed 8 bits late reads 0xEE, parity and stop bits right:
      // every byte of the run after the damage stays a fault until the
      // bytes after it show which framing is the record's.
      {"a 0.5 ms dropout in a run of 0x7F", Speed::fast, 300.57, 0, dropout(0.5), true, 0x7F},
      {"the polarity flipped in a run of 0x7F", Speed::fast, 300.07, 0, flip, true, 0x7F, true},
      {"a 1 ms noise burst in a run of 0x7F", Speed::fast, 301.3, 0, burst, true, 0x7F},
  };
  for (const Impairment &c : cases) expect_heard_through(c);
}

TEST(WavFaults, ParityErrorIsNotedWhereItIsAndTheByteKept) {
  for (const Speed speed : {Speed::fast, Speed::slow}) {
    SCOPED_TRACE(name_of(speed));
    const ThreeRecords t;
    const size_t bad = 812;
    const std::vector<Decoded> heard = t.hear(speed, 44100, [&](tape::Synth &s) {
      t.begin_middle(s, speed, t.middle.head());
      s.ones(tape::header_gap_bits(speed));
      for (size_t i = 0; i < t.middle.data.size(); ++i) {
        const std::uint8_t b = t.middle.data[i];
        if (i != bad) {
          s.byte(b);
          continue;
        }
        for (int k = 0; k < tape::BITS_PER_BYTE; ++k) {
          const int bit = tape::byte_bit(b, k);
          s.bit(k == tape::DATA_BITS + 1 ? 1 - bit : bit);
        }
      }
    });
    t.expect_neighbours_whole(heard);
    const Decoded &d = heard[1];
    ASSERT_EQ(d.fault_count, 1);
    EXPECT_EQ(d.faults[0].kind, tape::Fault::Kind::parity);
    EXPECT_EQ(d.faults[0].part, tape::Part::data);
    EXPECT_EQ(d.faults[0].index, static_cast<long long>(bad));
    EXPECT_NEAR(d.faults[0].seconds, t.data_byte_seconds(speed, bad), 0.001);
    EXPECT_TRUE(d.whole_head);
    EXPECT_EQ(d.missing, 0);
    EXPECT_TRUE(d.record == t.middle);  // the data bits themselves were right
  }
}

TEST(WavFaults, WaveThatIsNoWaveLeavesAByteThatDoesNotFrame) {
  for (const Speed speed : {Speed::fast, Speed::slow}) {
    SCOPED_TRACE(name_of(speed));
    const ThreeRecords t;
    const size_t bad = 300;
    const std::vector<Decoded> heard = t.hear(speed, 44100, [&](tape::Synth &s) {
      t.begin_middle(s, speed, t.middle.head());
      s.ones(tape::header_gap_bits(speed));
      for (size_t i = 0; i < t.middle.data.size(); ++i) {
        if (i != bad) {
          s.byte(t.middle.data[i]);
          continue;
        }
        // Start bit and four data bits, then a wave of 7 units.
        for (int k = 0; k < 5; ++k) s.bit(tape::byte_bit(t.middle.data[i], k));
        s.silence(1);
        s.bit(1);
        s.silence(5);
        for (int k = 5; k < tape::BITS_PER_BYTE; ++k) s.bit(tape::byte_bit(t.middle.data[i], k));
      }
    });
    t.expect_neighbours_whole(heard);
    const Decoded &d = heard[1];
    ASSERT_GE(d.fault_count, 1);
    EXPECT_EQ(d.faults[0].kind, tape::Fault::Kind::framing);
    EXPECT_EQ(d.faults[0].index, static_cast<long long>(bad));
    EXPECT_NEAR(d.faults[0].seconds, t.data_byte_seconds(speed, bad), 0.001);
    EXPECT_EQ(d.record.name, "MIDDLE");
  }
}

TEST(WavFaults, RecordCutShortComesWithWhatCame) {
  for (const Speed speed : {Speed::fast, Speed::slow}) {
    SCOPED_TRACE(name_of(speed));
    const ThreeRecords t;
    const size_t came = 500;
    const std::vector<Decoded> heard = t.hear(speed, 22050, [&](tape::Synth &s) {
      t.begin_middle(s, speed, t.middle.head());
      s.ones(tape::header_gap_bits(speed));
      for (size_t i = 0; i < came; ++i) s.byte(t.middle.data[i]);
    });
    t.expect_neighbours_whole(heard);
    const Decoded &d = heard[1];
    ASSERT_EQ(d.fault_count, 1);
    EXPECT_EQ(d.faults[0].kind, tape::Fault::Kind::cut_short);
    EXPECT_EQ(d.faults[0].index, static_cast<long long>(came));
    EXPECT_NEAR(d.faults[0].seconds, t.data_byte_seconds(speed, came), 0.05);
    EXPECT_TRUE(d.whole_head);
    EXPECT_EQ(d.missing, static_cast<long long>(t.middle.data.size() - came));
    EXPECT_EQ(d.record.data, Bytes(t.middle.data.begin(), t.middle.data.begin() + came));
  }
}

TEST(WavFaults, DropoutInsideARecordDamagesOnlyThatRecord) {
  const ThreeRecords t;
  const int rate = 44100;
  const long long from = std::llround(t.data_byte_seconds(Speed::fast, 700) * rate);
  const long long to = from + rate * 5 / 1000;
  const std::vector<Decoded> heard = t.hear(
      Speed::fast, rate, [&](tape::Synth &s) { s.record(t.middle); },
      [&](float *block, size_t n, long long at) {
        for (size_t i = 0; i < n; ++i)
          if (at + static_cast<long long>(i) >= from && at + static_cast<long long>(i) < to) block[i] = 0;
      });
  t.expect_neighbours_whole(heard);
  EXPECT_TRUE(heard[1].damaged());
  EXPECT_EQ(heard[1].record.name, "MIDDLE");
  ASSERT_FALSE(heard[1].faults.empty());
  EXPECT_EQ(heard[1].faults[0].part, tape::Part::data);
  EXPECT_NEAR(static_cast<double>(heard[1].faults[0].index), 700, 1);
  EXPECT_NEAR(heard[1].faults[0].seconds, static_cast<double>(from) / rate, 0.001);
}

// The decoder follows a name to its 0 for up to MAX_NAME bytes (a TAP
// file keeps fewer of them; that is the writer's business).
TEST(WavFaults, NamesUpToTheLongestComeBack) {
  std::string longest;
  for (size_t i = 0; i < tape::MAX_NAME; ++i) longest.push_back(static_cast<char>(1 + i % 255));
  const Records records = {wavtest::make(longest, 0x2000, Bytes(30, 0x5A)), wavtest::make("NEXT", 0x3000, Bytes(9, 1))};
  const std::vector<Decoded> heard = round_trip(records, Speed::fast, 22050);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_FALSE(heard[0].damaged());
  EXPECT_TRUE(heard[0].record == records[0]);
  EXPECT_TRUE(heard[1].record == records[1]);
}

TEST(WavFaults, HeadersThatCannotBeWritten) {
  struct Case {
    const char *what;
    std::function<Bytes(const Record &)> head;  // what goes to tape after 0x24
    bool gap_and_data;
    tape::Fault::Kind kind;
    tape::Part part;
  };
  const Case cases[] = {
      {"a name with no end", [](const Record &r) {
         Bytes h(r.header.begin(), r.header.end());
         h.insert(h.end(), 300, 'N');
         return h;
       }, false, tape::Fault::Kind::long_name, tape::Part::name},
      {"the end two below the start", [](const Record &r) {
         Bytes h = r.head();
         h[4] = 0x3F;  // #3FFE against #4000
         h[5] = 0xFE;
         return h;
       }, false, tape::Fault::Kind::bad_addresses, tape::Part::header},
      {"cut in the header", [](const Record &r) { return Bytes(r.header.begin(), r.header.begin() + 4); }, false,
       tape::Fault::Kind::cut_short, tape::Part::header},
      {"cut in the name", [](const Record &r) {
         const Bytes h = r.head();
         return Bytes(h.begin(), h.begin() + 11);
       }, false,
       tape::Fault::Kind::cut_short, tape::Part::name},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ThreeRecords t;
    const std::vector<Decoded> heard =
        t.hear(Speed::fast, 44100, [&](tape::Synth &s) { t.begin_middle(s, Speed::fast, c.head(t.middle)); });
    t.expect_neighbours_whole(heard);
    const Decoded &d = heard[1];
    ASSERT_EQ(d.fault_count, 1);
    EXPECT_EQ(d.faults[0].kind, c.kind);
    EXPECT_EQ(d.faults[0].part, c.part);
    EXPECT_FALSE(d.whole_head);
  }
}

TEST(WavFaults, EveryFaultIsCountedTheFirstOnesKept) {
  const ThreeRecords t;
  const std::vector<Decoded> heard = t.hear(Speed::fast, 44100, [&](tape::Synth &s) {
    t.begin_middle(s, Speed::fast, t.middle.head());
    s.ones(tape::header_gap_bits(Speed::fast));
    for (size_t i = 0; i < t.middle.data.size(); ++i) {
      const std::uint8_t b = t.middle.data[i];
      for (int k = 0; k < tape::BITS_PER_BYTE; ++k) {
        const int bit = tape::byte_bit(b, k);
        s.bit(k == tape::DATA_BITS + 1 && i % 10 == 0 ? 1 - bit : bit);
      }
    }
  });
  t.expect_neighbours_whole(heard);
  EXPECT_EQ(heard[1].fault_count, 150);
  ASSERT_EQ(heard[1].faults.size(), Decoded::MAX_FAULTS_KEPT);
  for (size_t i = 0; i < heard[1].faults.size(); ++i) EXPECT_EQ(heard[1].faults[i].index, static_cast<long long>(i * 10));
}

TEST(WavFaults, NoRecordWithoutATapeSignal) {
  const int rate = 44100;
  std::mt19937 rng(7);
  struct Case {
    const char *what;
    std::function<float(long long)> sample;
  };
  std::normal_distribution<float> gauss(0.0f, 0.3f);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  const Case cases[] = {
      {"silence", [](long long) { return 0.0f; }},
      {"white noise", [&](long long) { return std::clamp(gauss(rng), -1.0f, 1.0f); }},
      {"quiet uniform noise", [&](long long) { return 0.01f * uniform(rng); }},
      {"a 1 kHz tone", [](long long i) { return 0.8f * static_cast<float>(std::sin(2 * M_PI * 1000 * static_cast<double>(i) / rate)); }},
      {"a 2400 Hz tone", [](long long i) { return 0.8f * static_cast<float>(std::sin(2 * M_PI * 2400 * static_cast<double>(i) / rate)); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    long long found = 0;
    tape::Decoder decoder(rate, [&](const Decoded &) { ++found; });
    std::vector<float> block(4096);
    for (long long at = 0; at < 30LL * rate; at += static_cast<long long>(block.size())) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = c.sample(at + static_cast<long long>(i));
      decoder.feed(block.data(), block.size());
    }
    decoder.finish();
    EXPECT_EQ(found, 0);
  }
  // A lead-in with no 0x24 after it is no record either.
  const std::vector<Decoded> heard = hear(rate, Speed::fast, [](tape::Synth &s) {
    s.silence(tape::SILENCE_UNITS);
    for (int i = 0; i < 500; ++i) s.byte(0x16);
    s.ones(100);
  });
  EXPECT_TRUE(heard.empty());
}

}  // namespace
