// From the sound of a tape back to its records. Never touches a file:
// samples come in blocks of any size, records go to a sink as soon as each
// one ends. Memory stays the same whatever the length of the recording
// (one record held at a time).
//
// How it listens: a low-pass filter (6 kHz, at rates of 16 kHz and up)
// takes out most of the hiss; the signal's middle is its recent mean (so a
// DC offset does not move it); a comparator with hysteresis (30 % of the
// recent swing on each side, so any volume does) finds the rising edges,
// each timed where the signal crosses the middle, between samples, or,
// where the signal crept up to the middle long before the edge (as it does
// after a high-pass filter), where it crosses half its recent height.
// Waves are timed from one rising edge to the next, as the Oric does,
// which makes the polarity of the recording irrelevant.
//
// Two listeners hear every wave, one for each speed, and each hunts for a
// lead-in: 0x16 bytes framed with their parity and stop bit. The one that
// hears at least three of them and then 0x24 takes the record; it measures
// the tape's speed on the lead-in and follows it through the record (a deck
// that runs up to about 10 % fast or slow). Fast: a wave shorter than 2.5
// units is a 1, up to 3.8 units a 0. Slow: waves of about 2 and 4 units are
// counted in runs, each 16 units of a run a bit.
//
// A record is clean only when every byte of it is vouched for: parity
// right, all three stop bits there, and every wave where a wave of its
// speed belongs (a fast wave within 0.45 units of its length, a slow run a
// whole number of bits), with no dropout (the signal between the
// thresholds for more than 1.2 units, or a sample that is no number or
// infinite, heard as silence), no extra crossing of the middle, no half
// wave far weaker than the ones before and no edge that came too soon.
// At the fast speed, at rates of 16 kHz and up, a dropout in which the
// signal sat still at the middle costs nothing when the edges heard around
// it leave its bits in no doubt. The stretch from the last edge well before
// it to the first well after it is filled every way waves of 2 and 3 units
// can fill it (within 0.2 units) with each edge between them where the
// signal was not heard or on an edge that was (one heard next to the
// dropout may be its own, and rules nothing out): 4 units can only be two
// 1 bits. When every way gives the same bits, those are the record's; when
// several do (5 units: a 1 and a 0 in either order; 6: two 0 bits or three
// 1 bits), and exactly one leaves the stop bits of its byte and of the next
// where they belong, its bits are; otherwise the dropout is a fault. A
// quiet stretch that still moves (noise, or a signal fallen away) is a
// fault as before. At the slow speed, where
// every bit is 16 units of one kind of wave, a dropout shorter than a bit
// costs nothing when the waves around it add up to whole waves of the run
// it fell in (or of the run's bit and then of the next run, where the kind
// changes).
//
// Faults do not stop it: each byte that is not vouched for is kept as
// read and noted with its fault. After such a byte the next ones may have
// slipped: every way of framing the bits after the damage is followed, and
// the bytes stay faults until only one way is left (a run of repeated
// bytes can frame well at several offsets; it stays faults until a byte
// that only one offset frames); the time since the last good byte says how
// many bytes lie between, each of them a fault, so that the rest of the
// record keeps its place. A byte that starts a bit early or late against
// the ones before has slipped too. Damage to a header or name byte ends the
// name at the gap of 1 bits before the data, not at a 0 that may be
// damaged; damage in that gap, with the gap going on clean after it, costs
// nothing. A break in the signal between two bytes is noted too; a record
// whose signal stops for more than 20 ms is cut short there and delivered
// with what came; then the hunt for the next lead-in goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tape/record.h"
#include "tape/timing.h"

namespace tape {

enum class Part { header, name, data };

struct Fault {
  enum class Kind {
    parity,         // the parity bit does not match the byte
    framing,        // no stop bit after the parity bit, or bits lost in the byte
    broken,         // the signal broke off between two bytes: whole bytes may be lost
    cut_short,      // the signal stopped before the record's end
    long_name,      // no 0 within MAX_NAME name bytes
    bad_addresses,  // the end address lies more than one below the start
    dropout,        // the signal dropped out (or a sample was no number) inside the byte
    wave,           // a wave of the byte lay outside the window for its speed, or an edge came or went
  };
  Kind kind;
  double seconds;  // position in the recording
  Part part;       // where in the record
  long long index; // byte within its part, from 0
};

struct Decoded {
  static constexpr std::size_t MAX_FAULTS_KEPT = 20;

  Record record;       // as read; data holds the bytes that came
  Speed speed = Speed::fast;
  double seconds = 0;  // where its lead-in was found
  std::vector<Fault> faults;  // the first MAX_FAULTS_KEPT faults
  long long fault_count = 0;  // all of them
  long long missing = 0;      // data bytes that never came
  // Header and name came whole and the addresses make sense: the record
  // can be written (a damaged one with its missing bytes filled in).
  bool whole_head = true;

  bool damaged() const { return fault_count > 0; }
};

class Decoder {
 public:
  using Sink = std::function<void(const Decoded &)>;

  // castool writes 4800 Hz; a lower rate cannot hold the 2400 Hz waves.
  static constexpr int MIN_RATE = UNITS_PER_SECOND;

  // `rate` at least MIN_RATE (asserted).
  Decoder(int rate, Sink sink);
  ~Decoder();
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  // The next samples of the recording, mono, full scale +-1.
  void feed(const float *samples, std::size_t count);
  // The same for 16-bit samples, full scale 32768: heard exactly as the
  // floats s / 32768 would be.
  void feed(const std::int16_t *samples, std::size_t count);
  // The end of the recording: a record still being read is cut short.
  void finish();

  // Records delivered so far.
  long long records() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tape
