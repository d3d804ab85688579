#include "tape/timing.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tape {

std::string duration_text(double seconds) {
  const long long tenths = std::llround(std::fabs(seconds) * 10);
  const char *sign = seconds < 0 && tenths > 0 ? "-" : "";
  char text[64];
  if (tenths >= 600)
    std::snprintf(text, sizeof text, "%s%lld min %lld.%lld s", sign, tenths / 600, tenths % 600 / 10, tenths % 10);
  else
    std::snprintf(text, sizeof text, "%s%lld.%lld s", sign, tenths / 10, tenths % 10);
  return text;
}

std::string position_text(double seconds) {
  const long long tenths = std::llround(seconds * 10);
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths % 600 / 10, tenths % 10);
  return text;
}

namespace {

// byte_units of every byte value, worked out once: a table lookup a byte.
template <Speed speed>
constexpr std::array<std::uint16_t, 256> units_of_bytes = [] {
  std::array<std::uint16_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(byte_units(static_cast<std::uint8_t>(b), speed));
  return t;
}();

// Whether every byte value lasts as long (at the slow speed a 0 bit and a
// 1 bit both take 16 units): then a count is enough.
template <Speed speed>
constexpr bool uniform_units = [] {
  for (std::uint16_t u : units_of_bytes<speed>)
    if (u != units_of_bytes<speed>[0]) return false;
  return true;
}();

// Where a byte's units depend only on how many 1 bits it holds, and on
// that number's parity (as the parity bit does), through
// units = base + per_one * ones + per_odd * (ones & 1): the sum over many
// bytes comes from counting bits a word at a time, instead of a lookup a
// byte.
template <Speed speed>
struct BitCountUnits {
  static constexpr long long base = units_of_bytes<speed>[0];
  static constexpr long long per_one = (units_of_bytes<speed>[3] - base) / 2;  // 3 has two 1 bits
  static constexpr long long per_odd = units_of_bytes<speed>[1] - base - per_one;
  static constexpr bool holds = [] {
    for (int b = 0; b < 256; ++b) {
      const int ones = std::popcount(static_cast<unsigned>(b));
      if (units_of_bytes<speed>[static_cast<std::size_t>(b)] != base + per_one * ones + per_odd * (ones & 1)) return false;
    }
    return true;
  }();
};

template <Speed speed>
long long sum_units(const std::uint8_t *bytes, long long count) {
  const std::array<std::uint16_t, 256> &t = units_of_bytes<speed>;
  if constexpr (uniform_units<speed>) {
    return count * t[0];
  } else if constexpr (BitCountUnits<speed>::holds) {
    using U = BitCountUnits<speed>;
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    long long ones = 0, odd = 0, i = 0;
    for (; i + 8 <= count; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, bytes + i, sizeof w);
      // The 1 bits of each byte counted in that byte (no popcount
      // instruction is assumed of the host), then added up across the word.
      w -= (w >> 1) & 0x5555555555555555ull;
      w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
      w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
      ones += static_cast<long long>((w * ONES) >> 56);
      odd += static_cast<long long>(((w & ONES) * ONES) >> 56);
    }
    long long units = i * U::base + ones * U::per_one + odd * U::per_odd;
    for (; i < count; ++i) units += t[bytes[i]];
    return units;
  } else {
    // Four sums side by side, so that the additions do not wait on each other.
    long long u0 = 0, u1 = 0, u2 = 0, u3 = 0, i = 0;
    for (; i + 4 <= count; i += 4) {
      u0 += t[bytes[i]];
      u1 += t[bytes[i + 1]];
      u2 += t[bytes[i + 2]];
      u3 += t[bytes[i + 3]];
    }
    for (; i < count; ++i) u0 += t[bytes[i]];
    return u0 + u1 + u2 + u3;
  }
}

}  // namespace

long long bytes_units(const std::uint8_t *bytes, long long count, Speed speed) {
  return speed == Speed::fast ? sum_units<Speed::fast>(bytes, count) : sum_units<Speed::slow>(bytes, count);
}

long long record_units(const std::uint8_t *head, std::size_t head_size, const std::uint8_t *data, std::size_t data_size,
                       Speed speed) {
  const std::uint8_t lead_end = tap::LEAD_END;
  return lead_in_bytes(speed) * static_cast<long long>(byte_units(tap::SYNC, speed)) +
         bytes_units(&lead_end, 1, speed) + bytes_units(head, static_cast<long long>(head_size), speed) +
         HEADER_GAP_UNITS + bytes_units(data, static_cast<long long>(data_size), speed);
}

}  // namespace tape
