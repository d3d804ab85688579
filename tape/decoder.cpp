#include "tape/decoder.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

namespace tape {

namespace {

constexpr double PI = 3.14159265358979323846;

// Conditioning.
constexpr double LOW_PASS_HZ = 6000;
constexpr int LOW_PASS_MIN_RATE = 16000;
constexpr double HYSTERESIS = 0.3;      // of the recent half swing
constexpr double PEAK_DECAY_S = 0.02;   // time constant of the peak and trough
constexpr double LEVEL_FLOOR = 2e-4;    // half swings below this are not heard
constexpr double CUT_S = 0.02;          // no wave for this long: the signal stopped
constexpr double MAX_SAMPLE = 4;        // samples are clamped to this (full scale is 1)

// Waves, in units (1/4800 s) divided by the tape's measured speed.
constexpr double SPURIOUS = 1.2;        // an edge this close to the last one is noise
constexpr double WAVE_MAX = 6.0;        // longer: no wave at all
constexpr double FAST_ONE_MAX = 2.5;
constexpr double FAST_ZERO_MAX = 3.8;
constexpr double SLOW_SHORT_MAX = 3.0;
constexpr double SLOW_LONG_MAX = 5.5;
constexpr double SLOW_BIT = 16.0;
constexpr double SCALE_MIN = 0.8, SCALE_MAX = 1.25;
constexpr double TRACK_HUNTING = 1.0 / 8, TRACK_LOCKED = 1.0 / 32;

constexpr int MIN_LEAD = 3;  // 0x16 bytes heard before 0x24

// The first 11 bits of a 0x16 byte on tape: start, data, parity, one stop
// bit, oldest in the highest bit.
constexpr unsigned lead_pattern() {
  unsigned p = 0;
  for (int i = 0; i <= DATA_BITS + 2; ++i) p = (p << 1) | static_cast<unsigned>(byte_bit(tap::SYNC, i));
  return p;
}
constexpr int PATTERN_BITS = DATA_BITS + 3;
constexpr unsigned PATTERN_MASK = (1u << PATTERN_BITS) - 1;

class Framer;

// What the framers share: who reads the current record, and where records go.
struct Hub {
  Decoder::Sink sink;
  Framer *owner = nullptr;
  long long delivered = 0;
  void claim(Framer *f);
};

// Bits to bytes to records, for one speed.
class Framer {
 public:
  Framer(Speed speed, Hub &hub) : speed_(speed), hub_(hub) {}

  bool locked() const { return state_ != State::hunt; }
  bool in_record() const { return state_ == State::head || state_ == State::name || state_ == State::data; }

  void bit(int v, double t) {
    if (state_ == State::hunt) {
      hunt(v, t);
      return;
    }
    switch (phase_) {
      case Phase::idle:
        if (v == 0) begin_byte(t);
        break;
      case Phase::bits:
        if (nbits_ < DATA_BITS) value_ |= static_cast<unsigned>(v) << nbits_;
        else parity_ = v;
        if (++nbits_ == DATA_BITS + 1) phase_ = Phase::stop;
        break;
      case Phase::stop:
        phase_ = Phase::idle;
        byte_done(v == 1);
        // A 0 where the stop bit belongs starts the next byte.
        if (v == 0) {
          if (state_ == State::hunt) hunt(v, t);
          else begin_byte(t);
        }
        break;
    }
  }

  // A wave that belongs to no bit (it starts at `t`): the byte being read
  // has lost bits, or between bytes whole bytes may have gone.
  void brk(double t) {
    if (bits_stop() == Stopped::between_bytes) fault(Fault::Kind::broken, t, part(), next_index());
  }

  // The signal stopped.
  void timeout(double t) {
    bits_stop();
    if (!in_record()) return;
    fault(Fault::Kind::cut_short, t, part(), next_index());
    if (part() == Part::data) rec_.missing = need_ - static_cast<long long>(rec_.record.data.size());
    else rec_.whole_head = false;
    deliver();
  }

  // Something went wrong with the signal at `t`, in the wave being heard:
  // the byte that wave belongs to is damaged whatever its bits say.
  void taint(Fault::Kind kind, double t) {
    if (!in_record() || tainted_) return;
    tainted_ = true;
    taint_kind_ = kind;
    taint_t_ = t;
  }

  void reset() {
    tainted_ = false;
    state_ = State::hunt;
    phase_ = Phase::idle;
    sr_ = 0;
    sr_len_ = 0;
    if (hub_.owner == this) hub_.owner = nullptr;
  }

 private:
  enum class State { hunt, lead, head, name, data };
  enum class Phase { idle, bits, stop };

  enum class Stopped { outside_record, in_byte, between_bytes };

  // What a break and the end of the signal both do first: outside a record
  // the framer hunts again; a byte being read ends with its bits lost
  // (which may end the record too).
  Stopped bits_stop() {
    if (!in_record()) {
      reset();
      return Stopped::outside_record;
    }
    if (phase_ == Phase::idle) return Stopped::between_bytes;
    phase_ = Phase::idle;
    byte_done(false);
    return Stopped::in_byte;
  }

  // Where the next byte of the record goes.
  Part part() const { return state_ == State::head ? Part::header : state_ == State::name ? Part::name : Part::data; }
  long long next_index() const {
    switch (part()) {
      case Part::header: return head_count_;
      case Part::name: return static_cast<long long>(rec_.record.name.size());
      case Part::data: break;
    }
    return static_cast<long long>(rec_.record.data.size());
  }

  void hunt(int v, double t) {
    sr_ = ((sr_ << 1) | static_cast<unsigned>(v)) & PATTERN_MASK;
    times_[sr_pos_] = t;
    sr_pos_ = (sr_pos_ + 1) % PATTERN_BITS;
    if (sr_len_ < PATTERN_BITS) ++sr_len_;
    if (sr_len_ == PATTERN_BITS && sr_ == lead_pattern()) {
      state_ = State::lead;
      phase_ = Phase::idle;
      lead_count_ = 1;
      lead_t_ = times_[sr_pos_];  // the oldest: the start bit
    }
  }

  void begin_byte(double t) {
    phase_ = Phase::bits;
    nbits_ = 0;
    value_ = 0;
    parity_ = 0;
    byte_t_ = t;
  }

  void fault(Fault::Kind kind, double t, Part part, long long index) {
    if (rec_.faults.size() < Decoded::MAX_FAULTS_KEPT) rec_.faults.push_back(Fault{kind, t, part, index});
    ++rec_.fault_count;
  }

  // A byte's bits are all in (or lost): `framed` when its stop bit came.
  void byte_done(bool framed) {
    const std::uint8_t b = static_cast<std::uint8_t>(value_);
    const bool parity_ok = parity_ == parity_bit(b);
    switch (state_) {
      case State::hunt:
        break;
      case State::lead:
        if (!parity_ok || !framed) reset();
        else if (b == tap::SYNC) ++lead_count_;
        else if (b == tap::LEAD_END && lead_count_ >= MIN_LEAD) start_record();
        else reset();
        break;
      case State::head:
        assert(head_count_ < HEADER_SIZE);
        check(parity_ok, framed, Part::header, head_count_);
        rec_.record.header[static_cast<std::size_t>(head_count_)] = b;
        if (++head_count_ == HEADER_SIZE) state_ = State::name;
        break;
      case State::name:
        if (b == 0) {
          check(parity_ok, framed, Part::name, static_cast<long long>(rec_.record.name.size()));
          end_of_name();
        } else if (rec_.record.name.size() == MAX_NAME) {
          fault(Fault::Kind::long_name, byte_t_, Part::name, static_cast<long long>(MAX_NAME));
          rec_.whole_head = false;
          deliver();
        } else {
          check(parity_ok, framed, Part::name, static_cast<long long>(rec_.record.name.size()));
          rec_.record.name.push_back(static_cast<char>(b));
        }
        break;
      case State::data:
        assert(static_cast<long long>(rec_.record.data.size()) < need_);
        check(parity_ok, framed, Part::data, static_cast<long long>(rec_.record.data.size()));
        rec_.record.data.push_back(b);
        if (static_cast<long long>(rec_.record.data.size()) == need_) deliver();
        break;
    }
  }

  void check(bool parity_ok, bool framed, Part part, long long index) {
    if (!framed) fault(Fault::Kind::framing, byte_t_, part, index);
    else if (!parity_ok) fault(Fault::Kind::parity, byte_t_, part, index);
    else if (tainted_) fault(taint_kind_, taint_t_, part, index);
    tainted_ = false;
  }

  void start_record() {
    hub_.claim(this);
    state_ = State::head;
    rec_ = Decoded{};
    rec_.speed = speed_;
    rec_.seconds = lead_t_;
    head_count_ = 0;
  }

  void end_of_name() {
    need_ = rec_.record.declared_size();
    if (need_ < 0) {
      fault(Fault::Kind::bad_addresses, byte_t_, Part::header, 4);
      rec_.whole_head = false;
      deliver();
    } else if (need_ == 0) {
      deliver();
    } else {
      rec_.record.data.reserve(static_cast<std::size_t>(need_));
      state_ = State::data;
    }
  }

  void deliver() {
    assert(rec_.record.name.size() <= MAX_NAME);
    assert(!rec_.whole_head || static_cast<long long>(rec_.record.data.size()) + rec_.missing == rec_.record.declared_size());
    ++hub_.delivered;
    hub_.sink(rec_);
    rec_ = Decoded{};
    reset();
  }

  Speed speed_;
  Hub &hub_;
  State state_ = State::hunt;
  Phase phase_ = Phase::idle;
  // Hunting: the last bits and their times.
  unsigned sr_ = 0;
  int sr_len_ = 0;
  int sr_pos_ = 0;
  double times_[PATTERN_BITS] = {};
  // The byte being read.
  int nbits_ = 0;
  unsigned value_ = 0;
  int parity_ = 0;
  double byte_t_ = 0;
  // The record being read.
  int lead_count_ = 0;
  double lead_t_ = 0;
  int head_count_ = 0;
  long long need_ = 0;
  Decoded rec_;
  // A fault in the signal that the next byte to end carries.
  bool tainted_ = false;
  Fault::Kind taint_kind_ = Fault::Kind::dropout;
  double taint_t_ = 0;
};

void Hub::claim(Framer *f) { owner = f; }

// Follows the tape's speed: the length of one unit as heard, relative to
// 1/4800 s. While hunting the waves are judged at the nominal speed (a
// record at 10 % off still gets found) and the measure only follows them;
// from the lead-in on they are judged by the measure.
class SpeedTrack {
 public:
  double judge(bool locked) const { return locked ? scale_ : 1.0; }
  void follow(double unit, bool locked) {
    scale_ += (unit - scale_) * (locked ? TRACK_LOCKED : TRACK_HUNTING);
    scale_ = std::clamp(scale_, SCALE_MIN, SCALE_MAX);
  }
  void reset() { scale_ = 1.0; }

 private:
  double scale_ = 1.0;
};

// Fast speed: one wave, one bit.
class FastBits {
 public:
  explicit FastBits(Framer &framer) : framer_(framer) {}

  void wave(double units, double t) {
    const bool locked = framer_.locked();
    const double r = units / speed_.judge(locked);
    int v;
    double k;
    if (r < FAST_ONE_MAX) v = 1, k = 2;
    else if (r < FAST_ZERO_MAX) v = 0, k = 3;
    else {
      framer_.brk(t);
      return;
    }
    speed_.follow(units / k, locked);
    framer_.bit(v, t);
  }
  void flush(double) {}
  void reset() { speed_.reset(); }

 private:
  Framer &framer_;
  SpeedTrack speed_;
};

// Slow speed: runs of short (1) or long (0) waves, a bit for every 16
// units of a run.
class SlowBits {
 public:
  explicit SlowBits(Framer &framer) : framer_(framer) {}

  void wave(double units, double t) {
    const bool locked = framer_.locked();
    const double scale = speed_.judge(locked);
    const double r = units / scale;
    int v;
    double k;
    if (r < SLOW_SHORT_MAX) v = 1, k = 2;
    else if (r < SLOW_LONG_MAX) v = 0, k = 4;
    else {
      flush(t);
      framer_.brk(t);
      return;
    }
    if (run_units_ > 0 && v != run_value_) flush(t);
    if (run_units_ == 0) run_t_ = t;
    run_value_ = v;
    run_units_ += units;
    speed_.follow(units / k, locked);
  }

  void flush(double) {
    if (run_units_ <= 0) return;
    const double bit_units = SLOW_BIT * speed_.judge(framer_.locked());
    const long long bits = std::llround(run_units_ / bit_units);
    const double bit_s = bit_units / UNITS_PER_SECOND;
    run_units_ = 0;
    for (long long i = 0; i < bits; ++i) framer_.bit(run_value_, run_t_ + static_cast<double>(i) * bit_s);
  }

  void reset() {
    run_units_ = 0;
    speed_.reset();
  }

 private:
  Framer &framer_;
  SpeedTrack speed_;
  int run_value_ = 1;
  double run_units_ = 0;
  double run_t_ = 0;
};

}  // namespace

struct Decoder::Impl {
  Impl(int rate, Sink sink)
      : rate(rate), units_per_sample(static_cast<double>(UNITS_PER_SECOND) / rate), fast_framer(Speed::fast, hub),
        slow_framer(Speed::slow, hub), fast_bits(fast_framer), slow_bits(slow_framer) {
    hub.sink = std::move(sink);
    const double dt = 1.0 / rate;
    low_pass = rate >= LOW_PASS_MIN_RATE;
    if (low_pass) {
      // Second-order Butterworth, bilinear transform.
      const double w = std::tan(PI * LOW_PASS_HZ / rate);
      const double q = std::sqrt(2.0);
      const double n = 1 / (1 + q * w + w * w);
      b0 = w * w * n;
      b1 = 2 * b0;
      b2 = b0;
      a1 = 2 * (w * w - 1) * n;
      a2 = (1 - q * w + w * w) * n;
    }
    peak_follow = 1 - std::exp(-dt / PEAK_DECAY_S);
    cut_samples = static_cast<long long>(CUT_S * rate);
  }

  void sample(double x) {
    // A sample that is no number, or infinite, would leave the filter and
    // the level trackers so for good: it is heard as silence, a dropout in
    // the wave it falls in.
    if (!std::isfinite(x)) {
      x = 0;
      const double t = static_cast<double>(n) / rate;
      fast_framer.taint(Fault::Kind::dropout, t);
      slow_framer.taint(Fault::Kind::dropout, t);
    }
    // Far beyond full scale is no tape signal either; held within reach so
    // that the level trackers come back in a few waves.
    x = std::clamp(x, -MAX_SAMPLE, MAX_SAMPLE);
    // Low-pass (transposed direct form II).
    if (low_pass) {
      const double out = b0 * x + z1;
      z1 = b1 * x - a1 * out + z2;
      z2 = b2 * x - a2 * out;
      x = out;
    }
    // The signal's middle lies halfway between its recent peak and trough,
    // whatever the DC offset and however long the waves stay low.
    peak = x > peak ? x : peak + (x - peak) * peak_follow;
    trough = x < trough ? x : trough + (x - trough) * peak_follow;
    const double y = x - (peak + trough) / 2;
    const double h = std::max(HYSTERESIS * (peak - trough) / 2, LEVEL_FLOOR);
    if (y_prev <= 0 && y > 0) up = static_cast<double>(n - 1) + (-y_prev) / (y - y_prev);
    if (!high && y > h) {
      high = true;
      rising(up);
    } else if (high && y < -h) {
      high = false;
    }
    y_prev = y;
    ++n;
    if (!stopped && n - last_wave > cut_samples) stop(static_cast<double>(n) / rate);
  }

  void rising(double at) {
    if (have_rise) {
      const double units = (at - last_rise) * units_per_sample;
      if (units < SPURIOUS) return;
      const double t = last_rise / rate;
      if (units < WAVE_MAX) {
        last_wave = n;
        stopped = false;
      }
      if (hub.owner == nullptr || hub.owner == &fast_framer) fast_bits.wave(units, t);
      if (hub.owner == nullptr || hub.owner == &slow_framer) slow_bits.wave(units, t);
      after_wave();
    }
    have_rise = true;
    last_rise = at;
  }

  // The framer that took a record has the signal alone.
  void after_wave() {
    if (hub.owner != nullptr && hub.owner != claimed) {
      if (hub.owner == &fast_framer) {
        slow_framer.reset();
        slow_bits.reset();
      } else {
        fast_framer.reset();
        fast_bits.reset();
      }
    }
    claimed = hub.owner;
  }

  void stop(double t) {
    stopped = true;
    fast_bits.flush(t);
    slow_bits.flush(t);
    fast_framer.timeout(t);
    slow_framer.timeout(t);
    fast_bits.reset();
    slow_bits.reset();
    claimed = hub.owner;
  }

  int rate;
  double units_per_sample;
  Hub hub;
  Framer fast_framer, slow_framer;
  FastBits fast_bits;
  SlowBits slow_bits;
  Framer *claimed = nullptr;

  bool low_pass = false;
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
  double peak = 0, trough = 0, peak_follow = 0;
  double y_prev = 0, up = 0;
  bool high = false;
  bool have_rise = false;
  double last_rise = 0;
  long long n = 0;
  long long last_wave = 0;
  long long cut_samples = 0;
  bool stopped = true;
};

Decoder::Decoder(int rate, Sink sink) {
  assert(rate >= MIN_RATE);
  impl_ = std::make_unique<Impl>(rate, std::move(sink));
}

Decoder::~Decoder() = default;

void Decoder::feed(const float *samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) impl_->sample(samples[i]);
}

void Decoder::finish() { impl_->stop(static_cast<double>(impl_->n) / impl_->rate); }

long long Decoder::records() const { return impl_->hub.delivered; }

}  // namespace tape
