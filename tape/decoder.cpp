#include "tape/decoder.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <climits>
#include <cstdint>
#include <type_traits>

namespace tape {

namespace {

constexpr double PI = 3.14159265358979323846;

// Conditioning.
constexpr double LOW_PASS_HZ = 6000;
constexpr int LOW_PASS_MIN_RATE = 16000;
constexpr double MEAN_S = 0.005;        // time constant of the signal's middle
constexpr double ENVELOPE_S = 0.002;    // time constant of the recent swing
constexpr double HYSTERESIS = 0.3;      // of the recent swing on that side
constexpr double LEVEL_FLOOR = 5e-5;    // swings below this are not heard
constexpr double TIMING_LEVEL = 0.5;    // of the recent swing: where a late edge is timed
constexpr double HOVER = 0.25;          // units: from the middle to there, an edge is late
constexpr double QUIET = 1.2;           // units between the thresholds: a dropout
constexpr double DROPOUT_MARGIN = 0.5;  // units: an edge this near a dropout may have moved
constexpr double SETTLE = 0.5;          // units into a quiet stretch: the filter has settled
constexpr double BUSY = 0.75;           // of the thresholds' span per unit: a quiet stretch moving faster is noise
constexpr double WEAK_HALF = 0.3;       // of the usual half wave's peak: no wave
constexpr double WEAK_HALF_UNFILTERED = 0.15;  // below 16 kHz, where a half wave may fall between samples
// Below 8 kHz a half wave is one or two samples, and a burst of noise can
// make waves of the right lengths: there only waves at nearly their full
// height are vouched for.
constexpr double WEAK_HALF_SPARSE = 0.6;
constexpr int SPARSE_RATE = 8000;
constexpr double REF_FOLLOW = 1.0 / 8;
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
constexpr double WINDOW = 0.45;         // a fast wave further than this from its length is out of place
constexpr double SLOW_RUN_SLACK = 2.2;  // a slow run further than this from whole bits has lost a wave
constexpr double SLOW_SPAN_MAX = SLOW_BIT - 2;  // waves a dropout held longer than this could hide a bit

constexpr int MIN_LEAD = 3;  // 0x16 bytes heard before 0x24

// The shortest and the longest byte at the fast speed, in units.
constexpr int fast_byte_units(bool longest) {
  int best = byte_units(0, Speed::fast);
  for (int b = 1; b < 256; ++b) {
    const int u = byte_units(static_cast<std::uint8_t>(b), Speed::fast);
    best = longest ? std::max(best, u) : std::min(best, u);
  }
  return best;
}
constexpr double SHORTEST_BYTE = fast_byte_units(false), LONGEST_BYTE = fast_byte_units(true);
constexpr double SLOT_TOLERANCE = 0.05;  // of the tape's speed, within a damaged stretch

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
//
// A byte is only vouched for when its start bit, data, parity and all
// three stop bits came from waves that were each where a wave of the speed
// belongs, and the wave before each was too. After a byte that is not, the
// bytes that follow may have slipped: they are held until the framing is
// sure again (see the candidates below), and the time from the last good
// byte says how many bytes lie between (every one of them counted as a
// fault), so that the rest of the record keeps its place.
class Framer {
 public:
  Framer(Speed speed, Hub &hub) : speed_(speed), hub_(hub) {}

  bool locked() const { return state_ != State::hunt; }
  bool in_record() const { return state_ == State::head || state_ == State::name || state_ == State::data; }

  // A bit heard: its value, when its sound starts and how long it lasted;
  // `bad` when its waves were not where they belong.
  void bit(int v, double t, double dur, bool bad) {
    if (merged_) {
      hold_bit(v, t, dur, bad);
      return;
    }
    last_end_ = t + dur;
    // A wave after a damaged one starts at an edge that may have moved.
    const bool hurt = bad || hurt_ || hurt_next_;
    hurt_next_ = hurt_ || bad;
    hurt_ = false;
    if (hurt && (phase_ != Phase::idle || v == 0)) mark(Fault::Kind::wave, t);
    if (state_ == State::hunt) {
      hunt(v, t);
      return;
    }
    if (state_ == State::name && head_damaged_ && phase_ == Phase::idle) {
      // Only the gap holds this many 1 bits in a row.
      gap_ones_ = v == 1 && !hurt ? gap_ones_ + 1 : 0;
      if (gap_ones_ == GAP_ONES) {
        // The last byte before it was the 0.
        if (!rec_.record.name.empty()) rec_.record.name.pop_back();
        end_of_name();
        return;
      }
    }
    if (state_ == State::data && !have_anchor_ && phase_ == Phase::idle) {
      // Damage in the gap before the data is forgiven once more 1 bits
      // follow it than a byte holds in a row (with room for a few stop
      // bits to spare): the next 0 is then the first start bit, not a bit
      // inside a byte whose start was lost.
      if (v == 1) {
        if (hurt) gap_damage_ = true, gap_ones_ = 0;
        else if (gap_damage_ && ++gap_ones_ == GAP_PROOF) gap_damage_ = tainted_ = false;
        return;
      }
      if (gap_damage_) mark(Fault::Kind::wave, t);
    }
    if (state_ == State::data && have_anchor_ && resync_ && rec_.record.data.empty() && phase_ == Phase::idle) {
      // No data byte vouched for yet, and more 1 bits in a row than a
      // byte holds: what was taken for the first bytes was damage in the
      // gap before the data, which goes on. The data begin at the next 0.
      false_start_ones_ = v == 1 && !hurt ? false_start_ones_ + 1 : 0;
      if (false_start_ones_ == GAP_PROOF) {
        back_to_gap();
        return;
      }
    }
    // While the framing is sought, the bytes as first framed are held.
    const bool seeking = resync_;
    frame_bit(v, t, dur, hurt);
    if (seeking) resync_bit(Bit{v, hurt, t, dur});
  }

  void frame_bit(int v, double t, double dur, bool hurt) {
    if (!resync_ && (phase_ != Phase::idle || v == 0)) log_bit(Bit{v, hurt, t, dur});
    switch (phase_) {
      case Phase::idle:
        if (v == 0) begin_byte(t);
        else ++idle_ones_;
        break;
      case Phase::bits:
        if (nbits_ < DATA_BITS) value_ |= static_cast<unsigned>(v) << nbits_;
        else parity_ = v;
        if (++nbits_ == DATA_BITS + 1) {
          phase_ = Phase::stop;
          stops_ = 0;
        }
        break;
      case Phase::stop:
        if (v == 1) {
          if (++stops_ == stops_needed()) {
            phase_ = Phase::idle;
            byte_done(true, t + dur);
          }
          break;
        }
        // A 0 where a stop bit belongs starts the next byte.
        phase_ = Phase::idle;
        const bool seeking = resync_;
        if (!seeking) --log_n_;
        byte_done(false, t);
        if (state_ == State::hunt) {
          hunt(v, t);
          break;
        }
        if (!seeking && resync_) resync_bit(Bit{v, hurt, t, dur});
        if (!resync_) log_bit(Bit{v, hurt, t, dur});
        begin_byte(t);
        break;
    }
  }

  // What befell the wave of a byte's last stop bit, after its last bit
  // heard, does not touch the byte.
  // (A dropout that begins there goes on into the next byte.)
  void forgive_tail() {
    if (tainted_ && taint_t_ >= last_end_ - 1e-9) {
      tainted_ = false;
      carried_ = true;
    }
  }

  // The lead-in's bytes count with one stop bit, a record's with all
  // three; but the record's last stop bit is the tail of its sound, which
  // no rising edge ends.
  int stops_needed() const {
    if (!in_record()) return 1;
    if (state_ == State::data && static_cast<long long>(rec_.record.data.size()) + 1 == need_)
      return STOP_BITS - 1;
    return STOP_BITS;
  }

  // The byte being read ends before its bits are all in. It is whole when
  // only its last stop bit is missing: that wave may be the last before a
  // silence, which no rising edge ends.
  void end_byte_early() {
    const bool framed = phase_ == Phase::stop && stops_ == STOP_BITS - 1;
    if (framed) forgive_tail();
    phase_ = Phase::idle;
    byte_done(framed, last_end_ + (framed ? seconds(bit_units(1, speed_)) : 0));
  }

  // A wave that belongs to no bit (it starts at `t`): the byte being read
  // has lost bits, or between bytes whole bytes may have gone.
  void brk(double t) {
    if (merged_) unmerge();
    hurt_ = false;
    hurt_next_ = true;
    if (!in_record()) {
      reset();
      return;
    }
    if (phase_ != Phase::idle) {
      end_byte_early();
      if (resync_) resync_damage();
      return;
    }
    if (resync_) {
      resync_damage();
      return;
    }
    if (state_ == State::data && !have_anchor_) {
      gap_damage_ = true;
      gap_ones_ = 0;
    } else if (state_ == State::data) {
      // Whole bytes may have gone: where the framing is again, the time
      // since the last good byte says how many.
      held_.clear();
      start_resync();
    } else {
      fault(Fault::Kind::broken, t, part(), next_index());
    }
  }

  // The bits a merged stretch may be, oldest first, ended by -1.
  static constexpr int MAX_MERGED_BITS = 6;
  static constexpr int MAX_READINGS = 16;
  using Bits = std::array<int, MAX_MERGED_BITS + 1>;
  static int count_of(const Bits &bits) {
    int n = 0;
    while (bits[static_cast<std::size_t>(n)] >= 0) ++n;
    return n;
  }

  // The bits of one or more waves from `t`, `dur` seconds long, heard at
  // `scale`, that a dropout fell in: each of `readings` fits the edges
  // heard around it. Where the bytes around it are sound, the bits that
  // follow are held until each reading has framed the byte it falls in and
  // the next one, or failed to. When exactly one frames, its bits are the
  // record's, as sure as any; otherwise the stretch belongs to no bit.
  void merged(double t, double dur, double scale, const Bits *readings, int count) {
    if (merged_) unmerge();
    if (!can_merge() || count > MAX_READINGS) {
      brk(t);
      return;
    }
    merged_ = true;
    merged_t_ = t;
    merged_dur_ = dur;
    merged_scale_ = scale;
    scale_before_ = scale_;
    std::copy_n(readings, count, readings_.begin());
    readings_n_ = count;
    after_n_ = 0;
  }

  // Whether the bytes around a merged stretch heard now are sound enough
  // for its readings to be tried.
  bool can_merge() const {
    const long long left = need_ - static_cast<long long>(rec_.record.data.size());
    return !merged_ && state_ == State::data && have_anchor_ && !resync_ && spare_known_ && left >= 3 && !tainted_ &&
           !hurt_ && !hurt_next_;
  }

  static constexpr int MERGED_LOOKAHEAD = 3 * BITS_PER_BYTE;

  // A bit heard after the merged wave.
  void hold_bit(int v, double t, double dur, bool bad) {
    after_[static_cast<std::size_t>(after_n_)] = Bit{v, bad, t, dur};
    after_scale_[static_cast<std::size_t>(after_n_)] = scale_;
    ++after_n_;
    if (bad || after_n_ == MERGED_LOOKAHEAD) {
      unmerge();
      return;
    }
    int framing = 0;
    const Bits *pick = nullptr;
    for (int k = 0; k < readings_n_; ++k) {
      const Reading r = frame_reading(readings_[static_cast<std::size_t>(k)]);
      if (r == Reading::more) return;
      if (r == Reading::frames) ++framing, pick = &readings_[static_cast<std::size_t>(k)];
    }
    if (framing == 1) settle_merged(*pick);
    else unmerge();
  }

  enum class Reading { frames, fails, more };

  // Whether the bits `reading` and the bits held after them frame
  // the byte being read (or, between bytes, the next) and the byte after
  // it: the record's own number of 1 bits between bytes, all three stop
  // bits. Parity is left out: a reading that only parity rules out leaves
  // the byte a fault, as any byte only parity could settle.
  Reading frame_reading(const Bits &reading) const {
    const int count = count_of(reading);
    Phase phase = phase_;
    int nbits = nbits_, stops = stops_, idle = idle_ones_, bytes = 0;
    const long long gap = std::llround(spare_ / bit_units(1, speed_));
    for (int k = 0; k < count + after_n_; ++k) {
      const int b = k < count ? reading[static_cast<std::size_t>(k)] : after_[static_cast<std::size_t>(k - count)].v;
      switch (phase) {
        case Phase::idle:
          if (b == 1) {
            if (++idle > gap) return Reading::fails;
            break;
          }
          if (idle != gap) return Reading::fails;
          phase = Phase::bits;
          nbits = 0;
          break;
        case Phase::bits:
          if (++nbits == DATA_BITS + 1) {
            phase = Phase::stop;
            stops = 0;
          }
          break;
        case Phase::stop:
          if (b != 1) return Reading::fails;
          if (++stops == STOP_BITS) {
            if (++bytes == 2) return Reading::frames;
            phase = Phase::idle;
            idle = 0;
          }
          break;
      }
    }
    return Reading::more;
  }

  // The merged wave was the bits `reading`: they and the bits held after
  // them go on as heard, each bit of the wave as long as its kind.
  void settle_merged(const Bits &reading) {
    merged_ = false;
    set_scale(merged_scale_);
    const int count = count_of(reading);
    int units = 0;
    for (int k = 0; k < count; ++k) units += bit_units(reading[static_cast<std::size_t>(k)], speed_);
    double t = merged_t_;
    for (int k = 0; k < count; ++k) {
      const int v = reading[static_cast<std::size_t>(k)];
      const double dur = merged_dur_ * bit_units(v, speed_) / units;
      bit(v, t, dur, false);
      t += dur;
    }
    replay_after();
  }

  // No single reading: the merged wave belongs to no bit.
  void unmerge() {
    merged_ = false;
    scale_ = scale_before_;
    brk(merged_t_);
    replay_after();
  }

  void replay_after() {
    const int n = after_n_;
    after_n_ = 0;
    for (int k = 0; k < n; ++k) {
      const Bit &b = after_[static_cast<std::size_t>(k)];
      set_scale(after_scale_[static_cast<std::size_t>(k)]);
      bit(b.v, b.t, b.dur, b.bad);
    }
  }

  // The signal stopped.
  void timeout(double t) {
    if (merged_) unmerge();
    if (!in_record()) {
      reset();
      return;
    }
    if (phase_ != Phase::idle) {
      end_byte_early();
      if (!in_record()) return;
    }
    if (state_ == State::data && resync_) settle(last_end_);
    if (!in_record()) return;
    fault(Fault::Kind::cut_short, t, part(), next_index());
    if (part() == Part::data) rec_.missing = need_ - static_cast<long long>(rec_.record.data.size());
    else rec_.whole_head = false;
    deliver();
  }

  // Something went wrong with the signal at `t`, in the wave being heard:
  // the byte that wave belongs to is damaged whatever its bits say.
  void taint(Fault::Kind kind, double t) {
    if (merged_) unmerge();
    if (!in_record()) return;
    hurt_ = true;
    mark(kind, t);
  }

  // The byte being read is damaged whatever its bits say.
  void mark(Fault::Kind kind, double t) {
    if (!in_record() || tainted_) return;
    tainted_ = true;
    taint_kind_ = kind;
    taint_t_ = t;
  }

  // The length of a unit as heard, relative to the nominal one.
  void set_scale(double scale) { scale_ = scale; }

  void reset() {
    merged_ = false;
    tainted_ = false;
    hurt_ = hurt_next_ = false;
    held_.clear();
    log_n_ = 0;
    resync_ = false;
    state_ = State::hunt;
    phase_ = Phase::idle;
    sr_ = 0;
    sr_len_ = 0;
    if (hub_.owner == this) hub_.owner = nullptr;
  }

 private:
  enum class State { hunt, lead, head, name, data };
  enum class Phase { idle, bits, stop };

  // A data byte as read, before it is vouched for.
  struct Held {
    std::uint8_t value;
    double start, end;  // seconds
    bool good;
    Fault::Kind kind;   // why not, when not good
    double fault_t;
  };
  static constexpr std::size_t MAX_HELD = 64;
  // More 1 bits in a row than two bytes can hold.
  static constexpr int GAP_ONES = 2 * BITS_PER_BYTE;
  static constexpr int GAP_PROOF = BITS_PER_BYTE + STOP_BITS;
  struct Bit {
    int v;
    bool bad;
    double t, dur;
  };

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
    if (log_n_ > 1) {
      log_[0] = log_[static_cast<std::size_t>(log_n_ - 1)];
      log_n_ = 1;
    }
    phase_ = Phase::bits;
    idle_ones_ = 0;
    nbits_ = 0;
    value_ = 0;
    parity_ = 0;
    byte_t_ = t;
  }

  void fault(Fault::Kind kind, double t, Part part, long long index) {
    if (rec_.faults.size() < Decoded::MAX_FAULTS_KEPT) rec_.faults.push_back(Fault{kind, t, part, index});
    ++rec_.fault_count;
  }

  // A byte's bits are all in (or lost): `framed` when its stop bits came;
  // `end` is when its sound ended.
  void byte_done(bool framed, double end) {
    idle_ones_ = 0;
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
        if (!check(parity_ok, framed, Part::header, head_count_)) head_damaged_ = true;
        rec_.record.header[static_cast<std::size_t>(head_count_)] = b;
        if (++head_count_ == HEADER_SIZE) state_ = State::name;
        break;
      case State::name: {
        const long long index = static_cast<long long>(rec_.record.name.size());
        if (rec_.record.name.size() == MAX_NAME && (b != 0 || head_damaged_)) {
          fault(Fault::Kind::long_name, byte_t_, Part::name, static_cast<long long>(MAX_NAME));
          rec_.whole_head = false;
          deliver();
        } else if (head_damaged_) {
          // The bytes may have slipped, and which of them is the 0 is not
          // known: the name ends where the gap before the data begins.
          if (check(parity_ok, framed, Part::name, index)) fault(Fault::Kind::framing, byte_t_, Part::name, index);
          rec_.record.name.push_back(static_cast<char>(b != 0 ? b : '?'));
        } else if (!check(parity_ok, framed, Part::name, index)) {
          head_damaged_ = true;
          rec_.record.name.push_back(static_cast<char>(b != 0 ? b : '?'));
        } else if (b == 0) {
          end_of_name();
        } else {
          rec_.record.name.push_back(static_cast<char>(b));
        }
        gap_ones_ = 0;
        break;
      }
      case State::data:
        data_byte(b, framed, parity_ok, end);
        break;
    }
    tainted_ = carried_ && in_record();
    carried_ = false;
  }

  // Notes what is wrong with the byte just read; true when nothing is.
  bool check(bool parity_ok, bool framed, Part part, long long index) {
    if (!framed) fault(Fault::Kind::framing, byte_t_, part, index);
    else if (!parity_ok) fault(Fault::Kind::parity, byte_t_, part, index);
    else if (tainted_) fault(taint_kind_, taint_t_, part, index);
    else return true;
    return false;
  }

  void data_byte(std::uint8_t b, bool framed, bool parity_ok, double end) {
    Held h{b, byte_t_, end, framed && parity_ok && !tainted_, Fault::Kind::framing, byte_t_};
    if (!framed) h.kind = Fault::Kind::framing;
    else if (!parity_ok) h.kind = Fault::Kind::parity;
    else if (tainted_) h.kind = taint_kind_, h.fault_t = taint_t_;
    const bool first = !have_anchor_;
    if (first) {
      // The first byte after the gap: its start bit is where the data begin.
      have_anchor_ = true;
      anchor_ = h.start;
    }
    // Some writers put more stop bits than three: whatever lies between two
    // bytes is part of each byte's length, the same all through a record.
    // A byte that starts a bit early or late has slipped (a wave turned
    // into two, or two into one, with nothing else to show for it).
    const double between = (h.start - anchor_) * UNITS_PER_SECOND / scale_;
    const bool slipped = !first && spare_known_ && less_than_a_byte(h.start - anchor_) &&
                         std::fabs(between - spare_) > 0.5 * bit_units(1, speed_);
    if (h.good && slipped) h.good = false, h.kind = Fault::Kind::framing;
    if (resync_) {
      if (held_.size() < MAX_HELD) held_.push_back(h);
      return;
    }
    if (!h.good) {
      held_.clear();
      held_.push_back(h);
      start_resync();
      return;
    }
    // Between two good bytes there may be stop bits to spare, or whole
    // bytes whose start bit was lost.
    const long long lost = slots(h.start - anchor_);
    if (lost == 0 && !first && !spare_known_) {
      spare_ = between;
      spare_known_ = true;
    }
    fill(lost, h.start);
    if (!in_record()) return;
    put(h.value, nullptr);
    anchor_ = h.end;
  }

  // ---- finding the framing again ----
  //
  // After a data byte that is not vouched for, the bits that follow are
  // kept, and every 0 among the first FRAME_SEARCH of them after the last
  // damaged one starts a way of framing them (a candidate), each byte
  // starting at the first 0 after the last one's stop bits. A candidate
  // that frames a byte badly is dropped; two that come to frame the same
  // bytes are one from there on. The true framing starts among those bits
  // and never frames badly, so once a single candidate is left, the bytes
  // it framed after the last point where two of them still differed are
  // the bytes of the record. Repeated bytes can be framed well at several
  // offsets: they stay faults until something only one offset frames ends
  // the doubt. The time from the last good byte to the first pinned one
  // says how many bytes lie between, each a fault.
  static constexpr long long FRAME_SEARCH = 2 * BITS_PER_BYTE;
  static constexpr std::size_t KEEP_BITS = 4 * BITS_PER_BYTE;

  struct Framed {
    long long start;     // bit index of its start bit
    double t, end;       // when its sound starts and ends
    std::uint8_t value;
  };
  struct Candidate {
    long long first;          // its first start bit
    long long frame = -1;     // the start bit of the byte being framed, or -1 between bytes
    long long since;          // from this bit on it frames what every other candidate did
    long long idle_from = 0;  // the bit after its last byte
    std::vector<Framed> done; // the bytes framed well, the last MAX_HELD of them
  };

  // The data byte in `held_` (if any) was not vouched for; the bits of it
  // after its last damaged one may be the start of the next bytes.
  void start_resync() {
    resync_ = true;
    bits_.clear();
    bits_base_ = 0;
    cands_.clear();
    // Where in the byte the damage lies is not known (a wave can be
    // displaced without a sign): no byte is framed again from its bits.
    bits_.assign(log_.begin(), log_.begin() + log_n_);
    log_n_ = 0;
    search_from_ = static_cast<long long>(bits_.size());
    origin_ = search_from_;
  }

  // The data have not begun after all: the bytes held are dropped.
  void back_to_gap() {
    have_anchor_ = false;
    held_.clear();
    resync_ = false;
    cands_.clear();
    bits_.clear();
    bits_base_ = 0;
    log_n_ = 0;
    doubt_ = false;
    tainted_ = carried_ = false;
    gap_damage_ = false;
    gap_ones_ = 0;
    false_start_ones_ = 0;
    idle_ones_ = 0;
  }

  // The wave just heard belongs to no bit: no candidate goes across it.
  void resync_damage() {
    cands_.clear();
    search_from_ = bits_base_ + static_cast<long long>(bits_.size());
    origin_ = search_from_;
  }

  const Bit &bit_at(long long i) const { return bits_[static_cast<std::size_t>(i - bits_base_)]; }

  void resync_bit(const Bit &b) {
    const long long i = bits_base_ + static_cast<long long>(bits_.size());
    bits_.push_back(b);
    if (b.bad) {
      resync_damage();
    } else {
      step(i);
      if (cands_.empty() && i >= search_from_ + FRAME_SEARCH - 1) {
        // Every way of framing failed: a bit that looked sound was not.
        // Look again among the bits of the last byte's length.
        search_from_ = i - (BITS_PER_BYTE - 2);
        origin_ = search_from_;
        for (long long j = search_from_; j <= i; ++j) step(j);
      }
    }
    if (bits_.size() > 2 * KEEP_BITS) {
      const std::size_t drop = bits_.size() - KEEP_BITS;
      bits_.erase(bits_.begin(), bits_.begin() + static_cast<std::ptrdiff_t>(drop));
      bits_base_ += static_cast<long long>(drop);
    }
    if (!cands_.empty()) try_pin(i);
  }

  // Bit `i` (not damaged) for every candidate, and a new one when it may
  // be the first start bit after the damage.
  void step(long long i) {
    const Bit &b = bit_at(i);
    for (Candidate &c : cands_) {
      if (c.frame < 0) {
        if (b.v != 0) continue;
        // Between two bytes, the record's own number of 1 bits.
        if (spare_known_ && i - c.idle_from != std::llround(spare_ / bit_units(1, speed_))) c.frame = LLONG_MIN;
        else c.frame = i;
        continue;
      }
      const long long k = i - c.frame;
      if (k > DATA_BITS + 1 && b.v != 1) {
        c.frame = LLONG_MIN;  // a stop bit missing
        continue;
      }
      if (k < BITS_PER_BYTE - 1) continue;
      unsigned value = 0;
      for (int d = 0; d < DATA_BITS; ++d) value |= static_cast<unsigned>(bit_at(c.frame + 1 + d).v) << d;
      if (bit_at(c.frame + 1 + DATA_BITS).v != parity_bit(static_cast<std::uint8_t>(value))) {
        c.frame = LLONG_MIN;
        continue;
      }
      c.done.push_back(Framed{c.frame, bit_at(c.frame).t, b.t + b.dur, static_cast<std::uint8_t>(value)});
      if (c.done.size() > MAX_HELD) c.done.erase(c.done.begin());
      c.frame = -1;
      c.idle_from = i + 1;
    }
    std::erase_if(cands_, [](const Candidate &c) { return c.frame == LLONG_MIN; });
    if (b.v == 0 && i < search_from_ + FRAME_SEARCH) {
      bool known = false;
      for (const Candidate &c : cands_) known = known || c.frame == i;
      if (!known) cands_.push_back(Candidate{i, i, i, 0, {}});
    }
    // Two candidates in the same place frame alike from there on.
    for (std::size_t x = 0; x < cands_.size(); ++x) {
      for (std::size_t y = x + 1; y < cands_.size();) {
        if (cands_[x].frame != cands_[y].frame || (cands_[x].frame < 0 && cands_[x].idle_from != cands_[y].idle_from)) {
          ++y;
          continue;
        }
        const long long from = cands_[x].frame >= 0 ? cands_[x].frame : i + 1;
        cands_[x].since = std::max({cands_[x].since, cands_[y].since, from});
        cands_.erase(cands_.begin() + static_cast<std::ptrdiff_t>(y));
      }
    }
  }

  // One candidate left, no other to come: its bytes from where it stopped
  // differing from the others on are the record's.
  void try_pin(long long i) {
    if (cands_.size() != 1 || i < search_from_ + FRAME_SEARCH - 1) return;
    Candidate c = std::move(cands_[0]);
    // A byte that starts less than a byte's length after the last good
    // one overlaps the damaged one: not where a byte can be.
    std::size_t first = 0;
    while (first < c.done.size() && (c.done[first].start < c.since || less_than_a_byte(c.done[first].t - anchor_)))
      ++first;
    if (first == c.done.size()) return;
    cands_.clear();
    for (std::size_t k = 0; k < first; ++k)
      held_.push_back(Held{c.done[k].value, c.done[k].t, c.done[k].end, false, Fault::Kind::framing, c.done[k].t});
    settle(c.done[first].t);
    for (std::size_t k = first; k < c.done.size() && in_record(); ++k) {
      put(c.done[k].value, nullptr);
      anchor_ = c.done[k].end;
    }
    resync_ = false;
    held_.clear();
    if (!in_record()) return;
    // The byte it was framing goes on as any byte.
    std::vector<Bit> rest;
    if (c.frame >= 0)
      for (long long j = c.frame; j <= i; ++j) rest.push_back(bit_at(j));
    bits_.clear();
    phase_ = Phase::idle;
    log_n_ = 0;
    tainted_ = false;
    const bool hurt = hurt_, next = hurt_next_;
    for (const Bit &b : rest) {
      hurt_ = hurt_next_ = false;
      bit(b.v, b.t, b.dur, false);
    }
    hurt_ = hurt;
    hurt_next_ = next;
  }

  // The bytes from the last good one to `until`: as many as fit, each a
  // fault; the held ones go where their start lies.
  void settle(double until) {
    const long long n = slots(until - anchor_);
    const double per_byte =
        spare_ + (speed_ == Speed::slow ? byte_units(0, Speed::slow) : (SHORTEST_BYTE + LONGEST_BYTE) / 2.0);
    auto slot_of = [&](const Held &h) {
      return std::llround((h.start - anchor_) * UNITS_PER_SECOND / scale_ / per_byte);
    };
    std::size_t next = 0;
    const double first_t = held_.empty() ? anchor_ : held_[0].fault_t;
    for (long long i = 0; i < n && in_record(); ++i) {
      while (next < held_.size() && slot_of(held_[next]) < i) ++next;
      if (next < held_.size() && slot_of(held_[next]) == i) {
        put(held_[next].value, &held_[next]);
        ++next;
      } else {
        put(0, nullptr, true, i == 0 ? first_t : anchor_);
      }
    }
    held_.clear();
    resync_ = false;
  }

  // `n` bytes that never came, before a good byte at `t`.
  void fill(long long n, double t) {
    for (long long i = 0; i < n && in_record(); ++i) put(0, nullptr, true, t);
  }

  // A data byte into its place: clean, or with the fault `h` says it has
  // (or, `lost`, one that never came).
  void put(std::uint8_t b, const Held *h, bool lost = false, double t = -1) {
    if (t < 0) t = anchor_;
    const long long index = static_cast<long long>(rec_.record.data.size());
    if (h != nullptr) fault(h->good ? Fault::Kind::framing : h->kind, h->fault_t, Part::data, index);
    else if (lost) fault(Fault::Kind::broken, t, Part::data, index);
    else if (doubt_) fault(Fault::Kind::framing, t, Part::data, index);
    rec_.record.data.push_back(b);
    if (index + 1 == need_) deliver();
  }

  // How many bytes fill `seconds` of sound: at the slow speed every byte
  // lasts the same; at the fast one between the shortest and the longest.
  // When more than one count fits, the rest of the record is in doubt.
  bool less_than_a_byte(double seconds) const {
    const double units = seconds * UNITS_PER_SECOND / scale_;
    const double shortest = spare_ + (speed_ == Speed::slow ? byte_units(0, Speed::slow) : SHORTEST_BYTE);
    return units < shortest * (1 - SLOT_TOLERANCE);
  }

  long long slots(double seconds) {
    const double units = seconds * UNITS_PER_SECOND / scale_;
    if (speed_ == Speed::slow) return std::max(0LL, std::llround(units / (byte_units(0, Speed::slow) + spare_)));
    const double shortest = SHORTEST_BYTE + spare_, longest = LONGEST_BYTE + spare_;
    if (units < shortest * (1 - SLOT_TOLERANCE)) return 0;
    long long fits = 0, first = -1;
    for (long long m = 1; static_cast<double>(m) * shortest * (1 - SLOT_TOLERANCE) <= units; ++m) {
      if (units <= static_cast<double>(m) * longest * (1 + SLOT_TOLERANCE)) {
        ++fits;
        if (first < 0) first = m;
      }
    }
    if (fits == 1) return first;
    doubt_ = true;
    return std::llround(units / ((shortest + longest) / 2));
  }

  void start_record() {
    hub_.claim(this);
    state_ = State::head;
    rec_ = Decoded{};
    rec_.speed = speed_;
    rec_.seconds = lead_t_;
    head_count_ = 0;
    head_damaged_ = false;
    gap_damage_ = false;
    false_start_ones_ = 0;
    held_.clear();
    log_n_ = 0;
    resync_ = false;
    have_anchor_ = false;
    doubt_ = false;
    spare_ = 0;
    spare_known_ = false;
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
  int stops_ = 0;
  double byte_t_ = 0;
  double last_end_ = 0;
  // The record being read.
  int lead_count_ = 0;
  double lead_t_ = 0;
  int head_count_ = 0;
  long long need_ = 0;
  Decoded rec_;
  // Data bytes held until the framing is sure again, and where the last
  // good one ended.
  std::vector<Held> held_;
  // A bit as the framer heard it; `bad` when its wave, or the one before
  // it, was damaged.
  std::array<Bit, BITS_PER_BYTE + 1> log_{};  // the byte being read
  int log_n_ = 0;
  void log_bit(const Bit &b) {
    if (log_n_ < static_cast<int>(log_.size())) log_[static_cast<std::size_t>(log_n_++)] = b;
  }
  bool resync_ = false;     // looking for the framing again
  std::vector<Bit> bits_;   // the last bits since, bits_[0] being bit bits_base_
  long long bits_base_ = 0;
  long long search_from_ = 0;  // candidates start at this bit or later
  long long origin_ = 0;       // the first bit after the damage
  bool head_damaged_ = false;  // a header or name byte not vouched for
  int gap_ones_ = 0;           // 1 bits in a row since the last name byte, or since damage in the gap
  bool gap_damage_ = false;    // damage in the gap before the data, not yet forgiven
  int false_start_ones_ = 0;   // 1 bits in a row after data bytes none of which was vouched for
  std::vector<Candidate> cands_;
  bool hurt_ = false, hurt_next_ = false;  // the wave being heard (and the next) damaged
  bool have_anchor_ = false;
  double anchor_ = 0;
  bool doubt_ = false;
  double spare_ = 0;    // units between one byte's third stop bit and the next start bit
  bool spare_known_ = false;
  double scale_ = 1.0;  // the tape's speed as the bits' reader measures it
  // A fault in the signal that the next byte to end carries.
  bool tainted_ = false, carried_ = false;
  Fault::Kind taint_kind_ = Fault::Kind::dropout;
  double taint_t_ = 0;
  int idle_ones_ = 0;  // 1 bits since the last byte's stop bits
  // A merged wave of two readings, and the bits heard after it.
  bool merged_ = false;
  double merged_t_ = 0, merged_dur_ = 0, merged_scale_ = 1, scale_before_ = 1;
  std::array<Bit, MERGED_LOOKAHEAD> after_{};
  std::array<double, MERGED_LOOKAHEAD> after_scale_{};
  int after_n_ = 0;
  std::array<Bits, MAX_READINGS> readings_{};
  int readings_n_ = 0;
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
//
// At rates of 16 kHz and up a dropout need not cost its bits. Each wave is
// handed on one wave late, so that the edge before a dropout can still be
// doubted when the dropout turns up; from a dropout on the waves, and the
// faults the signal raised meanwhile, are held until an edge comes well
// clear of its end. Every way of filling the stretch from the last edge
// well clear of its start to that one with waves of 2 and 3 units is then
// tried: each edge inside must lie where the signal was not heard, or on
// an edge that was heard (edges heard next to a dropout may be its own, or
// have moved a little, and rule nothing out). When every way that fits
// gives the same bits, they are the record's; when several fit, the framer
// takes the one that alone frames the bytes around it; when none does,
// the dropout is a fault, as below 16 kHz, where an edge is timed from too
// few samples to tell where a dropout left it.
class FastBits {
 public:
  explicit FastBits(Framer &framer) : framer_(framer) {}

  // A wave of `units` from `t` (seconds).
  void wave(double units, double t) {
    if (!holding_) {
      if (n_ == 1 && events_[0].is_wave) classify(events_[0].units, events_[0].t);  // the usual case
      else deliver(0, n_);
      events_[0] = Event{true, units, t, Fault::Kind::wave};
      n_ = 1;
      return;
    }
    if (n_ == MAX_EVENTS) {
      give_up();
      wave(units, t);
      return;
    }
    push(Event{true, units, t, Fault::Kind::wave});
    const double end = t + units / UNITS_PER_SECOND;
    if (hopeless_) give_up();
    else if (have_to_ && end > to_ + seconds_of(DROPOUT_MARGIN)) resolve();
    else if (end - from_ > seconds_of(HOLD_MAX)) give_up();
  }

  // Something went wrong with the signal at `t`, in the wave being heard.
  void taint(Fault::Kind kind, double t) {
    if (n_ == 0) {
      framer_.taint(kind, t);
      return;
    }
    if (n_ == MAX_EVENTS) {
      if (holding_) give_up();
      else deliver(0, n_), n_ = 0;
      taint(kind, t);
      return;
    }
    push(Event{false, 0, t, kind});
  }

  // The signal dropped out from `from` on (seconds); it came back at `to`,
  // `held` at the middle till then (else the dropout is a fault, as noise
  // or a signal fallen away between the thresholds is).
  void dropout(double from) {
    if (holding_) give_up();
    holding_ = true;
    hopeless_ = false;
    have_to_ = false;
    from_ = from;
    notice_ = n_;
  }
  void dropout_over(double to, bool held) {
    if (!holding_ || have_to_) return;
    have_to_ = true;
    hopeless_ = !held;
    to_ = to;
  }

  // Everything held goes on; a dropout not yet judged is a fault.
  void flush(bool) {
    if (holding_) give_up();
    deliver(0, n_);
    n_ = 0;
  }
  void reset() {
    n_ = 0;
    holding_ = false;
    last_off_ = WINDOW + 1;
    speed_.reset();
  }

 private:
  // A wave (from `t`, `units` long) or a fault at `t`, in the order heard.
  struct Event {
    bool is_wave;
    double units, t;
    Fault::Kind kind;
    double end() const { return t + units / UNITS_PER_SECOND; }
  };
  static constexpr int MAX_EVENTS = 32;
  static constexpr double HOLD_MAX = 16;    // units from a dropout's start: no longer one dropout
  static constexpr double EDGE_MATCH = 0.3;  // units: an edge this near one heard is that one
  static constexpr double END_SLACK = 0.3;   // units: a hidden edge may lie this far after the dropout's end
  static constexpr double EXACT = 0.2;       // units: a wave, or a stretch, this near its length is exact

  // How far a wave of `units` heard at `scale` is from the length of its bit.
  static double offset(double units, double scale) {
    const double r = units / scale;
    return r < FAST_ONE_MAX ? std::fabs(r - 2) : r < FAST_ZERO_MAX ? std::fabs(r - 3) : WINDOW + 1;
  }

  static constexpr double seconds_of(double units) { return units / UNITS_PER_SECOND; }

  void push(const Event &e) { events_[static_cast<std::size_t>(n_++)] = e; }

  void deliver(int from, int to) {
    for (int k = from; k < to; ++k) {
      const Event &e = events_[static_cast<std::size_t>(k)];
      if (e.is_wave) classify(e.units, e.t);
      else framer_.taint(e.kind, e.t);
    }
  }

  void classify(double units, double t) {
    const bool locked = framer_.locked();
    const double scale = speed_.judge(locked);
    const double r = units / scale;
    int v;
    double k;
    if (r < FAST_ONE_MAX) v = 1, k = 2;
    else if (r < FAST_ZERO_MAX) v = 0, k = 3;
    else {
      last_off_ = WINDOW + 1;
      framer_.brk(t);
      return;
    }
    // A wave between the windows of the two bits is no sure bit.
    const bool bad = std::fabs(r - k) > WINDOW;
    last_off_ = std::fabs(r - k);
    if (!bad) speed_.follow(units / k, locked);
    framer_.set_scale(scale);
    framer_.bit(v, t, units / UNITS_PER_SECOND, bad);
  }

  // The dropout is a fault: the held waves go on as heard, the fault
  // where it was first seen.
  void give_up() {
    holding_ = false;
    int at = notice_;
    while (at < n_ && !events_[static_cast<std::size_t>(at)].is_wave) ++at;
    deliver(0, at);
    framer_.taint(Fault::Kind::dropout, from_);
    deliver(at, n_);
    n_ = 0;
  }

  // The last wave held ends well clear of the dropout: the stretch from
  // the last edge well clear of its start to there, read every way that
  // fits what was heard.
  void resolve() {
    const double scale = speed_.judge(framer_.locked());
    const double start_limit = from_ - seconds_of(DROPOUT_MARGIN);
    // The first wave of the stretch: the last that starts well clear.
    int first = -1;
    for (int k = 0; k < n_; ++k) {
      const Event &e = events_[static_cast<std::size_t>(k)];
      if (e.is_wave && e.t < start_limit) first = k;
    }
    if (first < 0) {
      give_up();
      return;
    }
    // The edge it starts at ends a wave that was where it belongs, with
    // little to spare: noise can move an edge a little with no sign.
    double before = last_off_;
    for (int k = 0; k < first; ++k) {
      const Event &e = events_[static_cast<std::size_t>(k)];
      if (e.is_wave) before = offset(e.units, scale);
    }
    if (before > EXACT) {
      give_up();
      return;
    }
    const Event &last = events_[static_cast<std::size_t>(n_ - 1)];
    const double a = events_[static_cast<std::size_t>(first)].t, b = last.end();
    const double span = (b - a) * UNITS_PER_SECOND / scale;
    // Every way must be tried, or the one left may be wrong.
    if (span > 2 * Framer::MAX_MERGED_BITS + EXACT) {
      give_up();
      return;
    }
    // Where an edge may lie: where the signal was not heard, or on an edge heard.
    auto may_lie = [&](double p) {
      if (p >= start_limit && p <= to_ + seconds_of(END_SLACK)) return true;
      for (int k = first; k < n_ - 1; ++k) {
        const Event &e = events_[static_cast<std::size_t>(k)];
        if (e.is_wave && std::fabs(e.end() - p) * UNITS_PER_SECOND <= EDGE_MATCH) return true;
      }
      return false;
    };
    std::array<Framer::Bits, Framer::MAX_READINGS> readings{};
    int found = 0;
    bool too_many = false;
    for (int bits = 1; bits <= Framer::MAX_MERGED_BITS; ++bits) {
      for (unsigned pattern = 0; pattern < (1u << bits); ++pattern) {
        Framer::Bits reading{};
        reading.fill(-1);
        int units = 0;
        bool fits = true;
        for (int k = 0; k < bits && fits; ++k) {
          const int v = static_cast<int>((pattern >> k) & 1);
          reading[static_cast<std::size_t>(k)] = v;
          units += bit_units(v, Speed::fast);
          if (k + 1 < bits) fits = may_lie(a + seconds_of(units * scale));
        }
        if (!fits || std::fabs(span - units) > EXACT) continue;
        if (found == Framer::MAX_READINGS) too_many = true;
        else readings[static_cast<std::size_t>(found++)] = reading;
      }
    }
    if (found == 0 || too_many) {
      give_up();
      return;
    }
    bool same = true;
    for (int k = 1; k < found; ++k) same = same && readings[static_cast<std::size_t>(k)] == readings[0];
    if (!same && !framer_.can_merge()) {
      give_up();
      return;
    }
    holding_ = false;
    last_off_ = WINDOW + 1;
    // A wave fault raised where the signal was not heard, or as it came
    // back (a weak half wave, a crossing too many), is the dropout's own.
    const double end_limit = to_ + seconds_of(DROPOUT_MARGIN);
    auto own = [&](const Event &e) { return e.kind == Fault::Kind::wave && e.t >= start_limit && e.t <= end_limit; };
    // What came before the stretch goes on as heard; a fault in it (some
    // come in only as the wave before them ends) goes with its bits.
    std::array<Event, MAX_EVENTS> faults{};
    int faults_n = 0;
    for (int k = 0; k < n_; ++k) {
      const Event &e = events_[static_cast<std::size_t>(k)];
      if (k < first && e.is_wave) classify(e.units, e.t);
      else if (k < first && e.t < a) framer_.taint(e.kind, e.t);
      else if (!e.is_wave && !own(e)) faults[static_cast<std::size_t>(faults_n++)] = e;
    }
    n_ = 0;
    if (!same) {
      for (int k = 0; k < faults_n; ++k) framer_.taint(faults[static_cast<std::size_t>(k)].kind, faults[static_cast<std::size_t>(k)].t);
      framer_.merged(a, b - a, scale, readings.data(), found);
      return;
    }
    // One reading: its bits, each as long as its kind, with the faults
    // that came in them.
    const Framer::Bits &reading = readings[0];
    const int count = Framer::count_of(reading);
    int units = 0;
    for (int k = 0; k < count; ++k) units += bit_units(reading[static_cast<std::size_t>(k)], Speed::fast);
    int next = 0;
    double t = a;
    for (int k = 0; k < count; ++k) {
      const int v = reading[static_cast<std::size_t>(k)];
      const double dur = (b - a) * bit_units(v, Speed::fast) / units;
      for (; next < faults_n && faults[static_cast<std::size_t>(next)].t < t + dur; ++next)
        framer_.taint(faults[static_cast<std::size_t>(next)].kind, faults[static_cast<std::size_t>(next)].t);
      framer_.set_scale(scale);
      framer_.bit(v, t, dur, false);
      t += dur;
    }
    for (; next < faults_n; ++next)
      framer_.taint(faults[static_cast<std::size_t>(next)].kind, faults[static_cast<std::size_t>(next)].t);
  }

  Framer &framer_;
  SpeedTrack speed_;
  std::array<Event, MAX_EVENTS> events_{};
  int n_ = 0;
  bool holding_ = false, hopeless_ = false, have_to_ = false;
  double from_ = 0, to_ = 0;  // the dropout, seconds
  int notice_ = 0;            // the events heard before it was noticed
  double last_off_ = WINDOW + 1;  // how far the last wave handed on was from its length
};

// Slow speed: runs of short (1) or long (0) waves, a bit for every 16
// units of a run, handed on as soon as its units are in. A run that ends
// with a part of a bit left over has lost or gained a wave: the bit next to
// it is no sure bit. (Where the run's kind changes in a recording upside
// down, a wave of 3 units joins a short and a long one; the slack takes it.)
//
// Every bit is 16 units of one kind of wave, and a run changes only where
// a bit ends: a dropout shorter than a bit cannot hide one. So the waves
// from the last edge before a dropout to the first edge clear of it (the
// dropout may swallow an edge, or make one as the signal comes back) are
// held, with whatever else went wrong with the signal meanwhile, until the
// wave after them. When that is a wave of the run's kind and the held
// waves add up to a whole number of its waves (two short waves merged make
// 4 units, which no 0 bit could make among short waves), their units
// belong to the run; when it is of the other kind and the held waves are
// whole waves of the run up to the end of its bit, then whole waves of the
// other, the run changes there. Either way the dropout costs nothing.
// Otherwise, or when the held waves are nearly a bit long, all that was
// held is heard as it came, the dropout a fault.
class SlowBits {
 public:
  explicit SlowBits(Framer &framer) : framer_(framer) {}

  // The signal dropped out at `t` (seconds), in the wave being heard.
  void dropout(double t) {
    if (holding_ && !closed_) {
      // A second dropout before the first was clear: not forgiven.
      can_forgive_ = false;
      push(Event{Event::taint, Fault::Kind::dropout, t, 0});
      return;
    }
    // One in the wave that was to decide: that wave says nothing.
    release();
    holding_ = true;
    closed_ = false;
    events_n_ = close_mark_ = 0;
    span_ = span_t_ = 0;
    clear_from_ = HUGE_VAL;
    can_forgive_ = in_run_;
    push(Event{Event::taint, Fault::Kind::dropout, t, 0});
  }

  // The wave from `t` on, `units` long; `back_t` (seconds), when the
  // signal came back, for a wave the signal dropped out in.
  void wave(double units, double t, bool dropped, double back_t) {
    if (!holding_) {
      hear(units, t);
      return;
    }
    if (closed_) {
      // The wave after the held ones decides.
      holding_ = false;
      const bool forgive = can_forgive_ && settle(units);
      replay(forgive);
      hear(units, t);
      return;
    }
    if (dropped) clear_from_ = back_t + DROPOUT_MARGIN / UNITS_PER_SECOND;
    if (!push(Event{Event::wave, Fault::Kind::dropout, t, units})) return;
    if (span_ == 0) span_t_ = t;
    span_ += units;
    if (t + units / UNITS_PER_SECOND >= clear_from_) {
      closed_ = true;
      close_mark_ = events_n_;
    }
  }

  // Something went wrong with the signal at `t`: held with the dropout's
  // waves while they wait, in the order it came.
  void taint(Fault::Kind kind, double t) {
    if (!holding_) {
      framer_.taint(kind, t);
      return;
    }
    push(Event{Event::taint, kind, t, 0});
  }

  // What is held is heard as it came, the dropout a fault.
  void release() {
    if (!holding_) return;
    replay(false);
    holding_ = false;
  }

 private:
  struct Event {
    enum Type { taint, wave } type;
    Fault::Kind kind;
    double t;
    double units;
  };
  static constexpr int MAX_EVENTS = 32;

  // False when there was no room: then all that was held has been heard,
  // this too.
  bool push(const Event &e) {
    if (events_n_ < MAX_EVENTS) {
      events_[events_n_++] = e;
      return true;
    }
    release();
    if (e.type == Event::wave) hear(e.units, e.t);
    else framer_.taint(e.kind, e.t);
    return false;
  }

  // `forgiven`: the held waves and what came with them are done with;
  // what came after the edge clear of the dropout is heard still.
  void replay(bool forgiven) {
    const int n = events_n_;
    events_n_ = 0;
    holding_ = false;
    for (int i = forgiven ? close_mark_ : 0; i < n; ++i) {
      const Event &e = events_[i];
      if (e.type == Event::wave) hear(e.units, e.t);
      else framer_.taint(e.kind, e.t);
    }
  }

  // Where `units` is a whole number of waves of `k` units, or none.
  static bool whole_waves(double units, double k) {
    const double m = std::round(units / k);
    return m >= 0 && std::fabs(units - m * k) <= WINDOW;
  }

  // The held waves, before one of `next` units, are the run's as far as
  // the wave after says: on when that wave is of the run's kind, or up to
  // the end of the run's bit and then the new kind's when it is of the
  // other (a run changes only where a bit ends, and no bit fits in the
  // held waves). True, with their units handed on, when they fill it whole.
  bool settle(double next) {
    if (!in_run_) return false;
    const double scale = speed_.judge(framer_.locked());
    const double r = next / scale, span = span_ / scale;
    if (span > SLOW_SPAN_MAX) return false;
    int v;
    if (std::fabs(r - bit_waves(1, Speed::slow).wave_units) <= WINDOW) v = 1;
    else if (std::fabs(r - bit_waves(0, Speed::slow).wave_units) <= WINDOW) v = 0;
    else return false;
    const double k = bit_waves(run_value_, Speed::slow).wave_units;
    if (v == run_value_) {
      if (span < k - WINDOW || !whole_waves(span, k)) return false;
      acc_ += span;
      emit(scale);
      return true;
    }
    // The units the run's bit still lacks (none at a bit's end).
    const double fill = acc_ > WINDOW ? SLOW_BIT - acc_ : -acc_;
    const double rest = span - fill;
    if (!whole_waves(fill, k) || rest < -WINDOW || !whole_waves(rest, bit_waves(v, Speed::slow).wave_units))
      return false;
    acc_ += fill;
    emit(scale);
    flush(false);
    in_run_ = true;
    run_value_ = v;
    acc_ = rest;
    bit_t_ = span_t_ + fill * scale / UNITS_PER_SECOND;
    broken_run_ = false;
    emit(scale);
    return true;
  }

  void hear(double units, double t) {
    const bool locked = framer_.locked();
    const double scale = speed_.judge(locked);
    const double r = units / scale;
    int v;
    double k;
    if (r < SLOW_SHORT_MAX) v = 1, k = 2;
    else if (r < SLOW_LONG_MAX) v = 0, k = 4;
    else {
      flush(false);
      framer_.brk(t);
      after_break_ = true;
      return;
    }
    if (in_run_ && std::fabs(r - 3) < 0.5) {
      // Upside down, the wave where a run of one kind meets one of the
      // other holds the last low half of the one (1 unit of a short wave,
      // 2 of a long one) and the first high half of the other.
      const double mine = run_value_ == 1 ? 1 : 2;
      const double part = r * mine / 3;
      acc_ += part;
      emit(scale);
      flush(false);
      in_run_ = true;
      run_value_ = 1 - run_value_;
      acc_ = r - part;
      bit_t_ = t + part * scale / UNITS_PER_SECOND;
      emit(scale);
      return;
    }
    if (in_run_ && v != run_value_) flush(false);
    if (!in_run_) {
      in_run_ = true;
      run_value_ = v;
      acc_ = 0;
      bit_t_ = t;
      broken_run_ = after_break_;
      after_break_ = false;
    }
    if (std::fabs(r - k) <= WINDOW) speed_.follow(units / k, locked);
    acc_ += r;
    emit(scale);
  }

  // Hands on the bits whose units are in.
 public:
  void emit(double scale) {
    framer_.set_scale(scale);
    const double bit_s = SLOW_BIT * scale / UNITS_PER_SECOND;
    while (acc_ >= SLOW_BIT - SLOW_RUN_SLACK) {
      framer_.bit(run_value_, bit_t_, bit_s, bad_next_);
      bad_next_ = false;
      acc_ -= SLOW_BIT;
      bit_t_ += bit_s;
    }
  }

  // The run has ended; `at_end` when the signal stopped, so that the
  // run's last wave, with no rising edge after it, was never timed.
  void flush(bool at_end) {
    release();
    if (!in_run_) return;
    in_run_ = false;
    const double scale = speed_.judge(framer_.locked());
    const double bit_s = SLOW_BIT * scale / UNITS_PER_SECOND;
    if (at_end) acc_ += bit_waves(run_value_, Speed::slow).wave_units;
    if (acc_ >= SLOW_BIT / 2) {
      // Most of a bit: heard, but not sure.
      framer_.bit(run_value_, bit_t_, bit_s, true);
    } else if (std::fabs(acc_) > SLOW_RUN_SLACK && !broken_run_) {
      // (A run that began after a break was counted from no bit's start:
      // what is left over of it says nothing of the next run.)
      bad_next_ = true;
    }
    acc_ = 0;
  }

  void reset() {
    holding_ = false;
    events_n_ = 0;
    in_run_ = false;
    bad_next_ = false;
    after_break_ = broken_run_ = false;
    acc_ = 0;
    speed_.reset();
  }

 private:
  Framer &framer_;
  SpeedTrack speed_;
  bool in_run_ = false;
  int run_value_ = 1;
  double acc_ = 0;     // units of the run not yet handed on as bits
  double bit_t_ = 0;   // when the next bit of the run starts
  bool bad_next_ = false;
  bool after_break_ = false, broken_run_ = false;
  // The waves of a dropout, and what else came meanwhile, waiting.
  bool holding_ = false, closed_ = false, can_forgive_ = false;
  std::array<Event, MAX_EVENTS> events_{};
  int events_n_ = 0, close_mark_ = 0;
  double span_ = 0;        // units of the waves held
  double span_t_ = 0;      // when the first of them starts
  double clear_from_ = 0;  // an edge from here on is clear of the dropout
};

}  // namespace

// What the ear keeps from one sample to the next. The feed loop holds a
// copy in locals over a block of samples and stores it back at the end.
struct Ear {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // the low-pass filter's last inputs and outputs
  double mean = 0;              // the signal's middle
  double env_hi = 0, env_lo = 0;  // recent highest and lowest, from the middle
  double ref_hi = 0, ref_lo = 0;  // the usual peak of a high and a low half wave
  double half_peak = 0;         // the peak of the half wave being heard
  double y_prev = 0, up = 0;    // the last sample; where it last crossed the middle upwards
  int ups = 0;                  // upward crossings of the middle since the last rising edge
  bool high = false, rise_pending = false;
  bool quiet = false, quiet_noted = false;
  long long quiet_from = 0;
  long long quiet_busy = -1;  // the first sample the quiet stretch moved at once settled (before it: none)
};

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
      a1 = 2 * (w * w - 1) * n;
      a2 = (1 - q * w + w * w) * n;
    }
    mean_follow = 1 - std::exp(-dt / MEAN_S);
    env_decay = std::exp(-dt / ENVELOPE_S);
    hover_samples = std::max(HOVER / units_per_sample, 1.0);
    quiet_samples = std::max(1LL, std::llround(QUIET / units_per_sample));
    // (Never past the point a dropout is noted, which waits for it.)
    settle_samples = std::min(std::llround(SETTLE / units_per_sample), quiet_samples - 1);
    busy_step = BUSY * units_per_sample;
    weak = low_pass ? WEAK_HALF : rate < SPARSE_RATE ? WEAK_HALF_SPARSE : WEAK_HALF_UNFILTERED;
    cut_samples = static_cast<long long>(CUT_S * rate);
  }

  template <class Sample>
  void feed(const Sample *samples, std::size_t count) {
    if (low_pass) feed_as<true>(samples, count);
    else feed_as<false>(samples, count);
  }

  // The low-pass filter and the middle run this many samples ahead of what
  // is done with them: the rest of the loop then waits on nothing, and a
  // mispredicted branch at an edge throws away little of the filter's work,
  // whose chain from one sample to the next is the loop's longest.
  static constexpr std::size_t AHEAD = 32, RING = 64;  // RING a power of two above AHEAD

  template <bool LowPass, class Sample>
  void feed_as(const Sample *samples, std::size_t count) {
    // Everything the loop reads or changes is in locals; what it hands on
    // (edges, faults, the end of the signal) goes through calls that are
    // rare, after which the little they change is read again.
    Ear e = ear;
    long long i = n;
    const double fb0 = b0, fa1 = a1, fa2 = a2;
    const double follow = mean_follow, keep = 1 - mean_follow, decay = env_decay, hover = hover_samples;
    const long long quiet_len = quiet_samples, cut = cut_samples;
    long long cut_at = stopped ? LLONG_MAX : last_wave + cut;
    // The signal from its middle, sample k at k % RING.
    double heard[RING];
    auto hear = [&](std::size_t k) {
      double x;
      if constexpr (std::is_same_v<Sample, std::int16_t>) {
        // Exact, as is the float s / 32768: the same value either way. A
        // 16-bit sample is never out of range.
        x = static_cast<double>(samples[k]) * (1.0 / 32768);
      } else {
        x = samples[k];
        if (!(std::fabs(x) <= MAX_SAMPLE)) [[unlikely]]
          x = within_range(x);
      }
      // Low-pass (direct form I, whose chain from one output to the next
      // is one multiplication and one subtraction; b1 is 2 b0 and b2 is b0).
      double out = x;
      if constexpr (LowPass) {
        out = (fb0 * (x + e.x2 + 2 * e.x1) - fa2 * e.y2) - fa1 * e.y1;
        e.x2 = e.x1;
        e.x1 = x;
        e.y2 = e.y1;
        e.y1 = out;
      }
      // The middle: the recent mean, whatever the DC offset.
      e.mean = e.mean * keep + out * follow;
      heard[k % RING] = out - e.mean;
    };
    for (std::size_t k = 0; k < std::min(AHEAD, count); ++k) hear(k);
    for (std::size_t k = 0; k < count; ++k, ++i) {
      if (k + AHEAD < count) hear(k + AHEAD);
      if constexpr (!std::is_same_v<Sample, std::int16_t>) {
        // The fault a sample that is no number brings comes in its turn.
        if (!std::isfinite(samples[k])) [[unlikely]]
          taint(Fault::Kind::dropout, i);
      }
      const double y = heard[k % RING];
      // The thresholds: a part of the recent swing on either side, so
      // that any level does, and a wave whose low half is shallower than
      // its high one (as a waveform with a DC part has) still gets through.
      const double hi = e.env_hi * decay, lo = e.env_lo * decay;
      e.env_hi = y > e.env_hi ? y : hi;
      e.env_lo = -y > e.env_lo ? -y : lo;
      const double h = std::max(HYSTERESIS * e.env_hi, LEVEL_FLOOR);
      const double hl = std::max(HYSTERESIS * e.env_lo, LEVEL_FLOOR);
      // The signal sitting between the thresholds for longer than any edge
      // takes: it has dropped out or fallen away.
      if (y < h && y > -hl) {
        if (!e.quiet) {
          e.quiet = true;
          e.quiet_noted = false;
          e.quiet_from = i;
        }
        if (i - e.quiet_from >= settle_samples) [[unlikely]] {
          // A signal held at the middle barely moves once the filter has
          // settled; noise, or a signal fallen away, that stays between
          // the thresholds for a while still moves within them.
          if (e.quiet_busy < e.quiet_from && std::fabs(y - e.y_prev) > busy_step * (h + hl)) e.quiet_busy = i;
          if (!e.quiet_noted && i - e.quiet_from + 1 >= quiet_len) {
            e.quiet_noted = true;
            dropout(e.quiet_from);
          }
        }
      } else {
        if (e.quiet && e.quiet_noted) [[unlikely]] {
          // (The signal coming back moves before it leaves the thresholds.)
          dropout_over(i, e.quiet_busy < e.quiet_from || e.quiet_busy >= i - settle_samples);
          // Crossings of the middle inside a dropout, and the one it may
          // end with (counted just below), are the dropout's, which is
          // judged on its own.
          e.ups = e.y_prev <= 0 && y > 0 ? -1 : 0;
        }
        e.quiet = false;
      }
      if (e.y_prev <= 0 && y > 0) {
        e.up = static_cast<double>(i - 1) + (-e.y_prev) / (y - e.y_prev);
        ++e.ups;
      }
      e.half_peak = std::max(e.half_peak, e.high ? y : -y);
      if (!e.high && y > h) {
        e.high = true;
        e.rise_pending = true;
        // More than one crossing of the middle in one wave: noise, or the
        // signal breaking up.
        if (e.ups > 1) [[unlikely]]
          taint(Fault::Kind::wave, i);
        e.ups = 0;
        half_done(e.half_peak, e.ref_lo, i);
        e.half_peak = y;
      } else if (e.high && y < -hl) {
        e.high = false;
        half_done(e.half_peak, e.ref_hi, i);
        e.half_peak = -y;
        if (e.rise_pending) {
          e.rise_pending = false;
          rising(e.up, i);
          cut_at = stopped ? LLONG_MAX : last_wave + cut;
        }
      }
      // A rising edge is timed where it crosses the middle; but where the
      // signal crept up to the middle long before the edge (a high-pass
      // filter lets a long low half sag back), where it crosses half its
      // recent height.
      if (e.rise_pending) {
        const double c = TIMING_LEVEL * e.env_hi;
        if (y >= c) {
          e.rise_pending = false;
          const double at_c = static_cast<double>(i - 1) + (e.y_prev < c ? (c - e.y_prev) / (y - e.y_prev) : 1.0);
          rising(at_c - e.up > hover ? at_c : e.up, i);
          cut_at = stopped ? LLONG_MAX : last_wave + cut;
        }
      }
      e.y_prev = y;
      if (i + 1 > cut_at) [[unlikely]] {
        n = i + 1;
        stop(static_cast<double>(n) / rate);
        cut_at = LLONG_MAX;
      }
    }
    n = i;
    ear = e;
  }

  // A sample that is no number, or infinite, would leave the filter and
  // the level trackers so for good: it is heard as silence, a dropout in
  // the wave it falls in (noted by the loop). One far beyond full scale is
  // no tape signal either; it is held within reach so that the level
  // trackers come back in a few waves.
  [[gnu::noinline, gnu::cold]] static double within_range(double x) {
    return std::isfinite(x) ? std::clamp(x, -MAX_SAMPLE, MAX_SAMPLE) : 0.0;
  }

  // The signal dropped out from sample `from` on. At the fast speed, at
  // rates of 16 kHz and up, its reader judges it by the edges around it;
  // the slow speed judges its dropout waves itself, by the run they fall in.
  [[gnu::noinline]] void dropout(long long from) {
    if (drop_from >= 0) taint(Fault::Kind::dropout, drop_from);
    drop_from = from;
    drop_to = -1;
    if (low_pass) fast_bits.dropout(static_cast<double>(from) / rate);
    if (slow_hears()) slow_bits.dropout(static_cast<double>(from) / rate);
  }
  // `held`: the signal sat still in it, as a signal held at the middle does.
  [[gnu::noinline]] void dropout_over(long long at, bool held) {
    drop_to = at;
    if (low_pass) fast_bits.dropout_over(static_cast<double>(at) / rate, held);
  }

  // The wave from the last rising edge on is about to be heard: the
  // dropout in it is a fault at the fast speed below 16 kHz (above, the
  // fast speed's reader judges its own). `dropped` and `back_t` say
  // whether the signal dropped out in it and when it came back, for the
  // slow speed.
  void judge_dropout(bool &dropped, double &back_t) {
    dropped = false;
    if (drop_from < 0) return;
    const double t = static_cast<double>(drop_from) / rate;
    // Below 16 kHz an edge is timed from too few samples to tell.
    if (!low_pass) fast_bits.taint(Fault::Kind::dropout, t);
    dropped = true;
    back_t = static_cast<double>(drop_to >= 0 ? drop_to : drop_from) / rate;
    drop_from = -1;
  }

  // Something went wrong with the signal at sample `at`.
  [[gnu::noinline]] void taint(Fault::Kind kind, long long at) {
    const double t = static_cast<double>(at) / rate;
    fast_bits.taint(kind, t);
    if (slow_hears()) slow_bits.taint(kind, t);
    else slow_framer.taint(kind, t);
  }

  // The slow speed's waves go to its listener: no record yet, or its own.
  bool slow_hears() const { return hub.owner == nullptr || hub.owner == &slow_framer; }

  // A half wave has ended, its peak `peak`; `ref` is the usual peak of
  // half waves of its side. One far weaker than the ones before it is no
  // wave of the signal (noise, or the signal falling away).
  void half_done(double peak, double &ref, long long at) {
    if (peak < weak * ref) [[unlikely]]
      taint(Fault::Kind::wave, at);

    ref += (peak - ref) * REF_FOLLOW;
  }

  // A rising edge at `at` (in samples), heard at sample `now`.
  [[gnu::noinline]] void rising(double at, long long now) {
    if (have_rise) {
      const double units = (at - last_rise) * units_per_sample;
      if (units < SPURIOUS) {
        // An edge this close to the last one is noise: ignored, but the
        // wave it falls in is no sure wave.
        taint(Fault::Kind::wave, now);
        return;
      }
      bool dropped;
      double back_t = 0;
      judge_dropout(dropped, back_t);
      const double t = last_rise / rate;
      if (units < WAVE_MAX) {
        last_wave = now + 1;
        stopped = false;
      }
      if (hub.owner == nullptr || hub.owner == &fast_framer) fast_bits.wave(units, t);
      if (slow_hears()) slow_bits.wave(units, t, dropped, back_t);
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
    if (drop_from >= 0) taint(Fault::Kind::dropout, drop_from);
    drop_from = -1;
    stopped = true;
    fast_bits.flush(true);
    slow_bits.flush(true);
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
  double b0 = 0, a1 = 0, a2 = 0;  // b1 is 2 b0, b2 is b0
  double mean_follow = 0, env_decay = 0, hover_samples = 1, weak = 0;
  long long quiet_samples = 1, settle_samples = 1;
  double busy_step = 0;  // of the thresholds' span: a step this large between two samples is no held signal
  long long drop_from = -1, drop_to = -1;  // the dropout not yet judged, in samples
  Ear ear;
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

void Decoder::feed(const float *samples, std::size_t count) { impl_->feed(samples, count); }

void Decoder::feed(const std::int16_t *samples, std::size_t count) { impl_->feed(samples, count); }

void Decoder::finish() { impl_->stop(static_cast<double>(impl_->n) / impl_->rate); }

long long Decoder::records() const { return impl_->hub.delivered; }

}  // namespace tape
