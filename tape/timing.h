// The Oric's tape timing: how long each bit and byte lasts on tape, at the
// fast and the slow speed. Every duration the tools print or write comes
// from here.
//
// Time is counted in units of 1/4800 s (208.3 us), the half period of the
// 2400 Hz wave, so that every duration is a whole number of units:
//   fast 1: one wave of 2 units (416 us)      fast 0: one wave of 3 units (624 us)
//   slow 1: eight waves of 2 units            slow 0: four waves of 4 units (833 us)
// A byte is a 0 start bit, the eight data bits lowest first, a parity bit
// (1 when the data hold an even number of 1 bits, so that data and parity
// together hold an odd number) and three 1 stop bits.
//
// A record on tape, as klimp-wav writes it: a silence, a lead-in of 0x16
// bytes, 0x24, the 9 header bytes, the name and its 0, a gap of 1 bits, the
// data bytes. A sound file ends with a shorter silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tap/records.h"

namespace tape {

enum class Speed { fast, slow };

inline constexpr int UNITS_PER_SECOND = 4800;
inline constexpr int DATA_BITS = 8;
inline constexpr int STOP_BITS = 3;
inline constexpr int BITS_PER_BYTE = 1 + DATA_BITS + 1 + STOP_BITS;

// One wave of a bit: its length in units, and how many such waves the bit has.
struct BitWaves {
  int wave_units;
  int waves;
};

constexpr BitWaves bit_waves(int bit, Speed speed) {
  if (speed == Speed::fast) return bit ? BitWaves{2, 1} : BitWaves{3, 1};
  return bit ? BitWaves{2, 8} : BitWaves{4, 4};
}

constexpr int bit_units(int bit, Speed speed) {
  const BitWaves w = bit_waves(bit, speed);
  return w.wave_units * w.waves;
}

// 1 when `b` holds an even number of 1 bits.
constexpr int parity_bit(std::uint8_t b) {
  int ones = 0;
  for (int i = 0; i < DATA_BITS; ++i) ones += (b >> i) & 1;
  return ones % 2 == 0 ? 1 : 0;
}

// The bits of `b` in the order they go to tape.
constexpr int byte_bit(std::uint8_t b, int index) {
  if (index == 0) return 0;
  if (index <= DATA_BITS) return (b >> (index - 1)) & 1;
  if (index == DATA_BITS + 1) return parity_bit(b);
  return 1;
}

constexpr int byte_units(std::uint8_t b, Speed speed) {
  int units = 0;
  for (int i = 0; i < BITS_PER_BYTE; ++i) units += bit_units(byte_bit(b, i), speed);
  return units;
}

constexpr double seconds(long long units) { return static_cast<double>(units) / UNITS_PER_SECOND; }

// A duration as the tools print it, to a tenth of a second: "0.4 s",
// "59.9 s", "2 min 0.0 s", "-1 min 3.5 s" (a difference can be negative).
// Rounded to tenths before it is split, so that the seconds never read
// "60.0"; minutes go on counting past the hour ("61 min 0.0 s").
std::string duration_text(double seconds);

// A place in a recording, m:ss.s ("0:00.0", "1:07.3", "75:00.0"), rounded
// the same way.
std::string position_text(double seconds);

// Units of `count` bytes from `bytes`.
long long bytes_units(const std::uint8_t *bytes, long long count, Speed speed);

// Silence before each record: the player has started, the previous record
// has been handled (a converted picture decompresses in about a third of a
// second) and the Oric's input has settled.
inline constexpr long long SILENCE_UNITS = UNITS_PER_SECOND;
// Silence after the last record, so that its last wave is not cut by the
// end of the file.
inline constexpr long long END_SILENCE_UNITS = UNITS_PER_SECOND / 2;
// The lead-in lasts at least two seconds at either speed: the Oric needs a
// few 0x16 bytes to lock on, a phone may fade its output in, and CLOAD
// typed just after pressing play still finds it.
inline constexpr long long LEAD_IN_MIN_UNITS = 2 * UNITS_PER_SECOND;
// A tenth of a second of 1 bits after the name, while the Oric handles the
// header before the data arrive; a whole number of bits at both speeds.
inline constexpr int HEADER_GAP_UNITS = UNITS_PER_SECOND / 10;

constexpr int lead_in_bytes(Speed speed) {
  const int per_byte = byte_units(tap::SYNC, speed);
  return static_cast<int>((LEAD_IN_MIN_UNITS + per_byte - 1) / per_byte);
}

constexpr int header_gap_bits(Speed speed) { return HEADER_GAP_UNITS / bit_units(1, speed); }

static_assert(HEADER_GAP_UNITS % bit_units(1, Speed::fast) == 0 && HEADER_GAP_UNITS % bit_units(1, Speed::slow) == 0);

// Units of one record's sound, from its lead-in to its last data byte
// (the silence before it not included): `head` holds the 9 header bytes,
// the name and its terminating 0.
long long record_units(const std::uint8_t *head, std::size_t head_size, const std::uint8_t *data, std::size_t data_size,
                       Speed speed);

}  // namespace tape
