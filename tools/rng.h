// The one seeded random generator of the tools, the tests and the
// benchmark: xorshift64*, small, fast, and the same with every compiler
// and library, unlike the standard distributions. The big-file generator's
// output follows from it, so a change here changes every generated file.
#pragma once

#include <cstdint>

namespace seeded {

struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {
    if (s == 0) s = 1;
  }
  std::uint32_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return static_cast<std::uint32_t>((s * 0x2545F4914F6CDD1Dull) >> 32);
  }
  // 0 to n - 1; n from 1.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
  // lo to hi, both included.
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  int byte() { return static_cast<int>(next() & 0xFF); }
};

}  // namespace seeded
