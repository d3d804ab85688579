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
#pragma once

#include <cstdint>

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

// Units of `count` bytes from `bytes`.
long long bytes_units(const std::uint8_t *bytes, long long count, Speed speed);

}  // namespace tape
