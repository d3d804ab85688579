// Test pictures: HIRES areas drawn from a seed, with chosen byte values.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/rng.h"

namespace screens {

using Bytes = std::vector<std::uint8_t>;

// `size` bytes made of runs of values taken from `values`, run lengths from
// 1 to `max_run` (1 gives no two equal neighbours at all), drawn with the
// shared seeded generator (tools/rng.h) so that every failure can be replayed.
Bytes runs_of(const std::vector<int> &values, int size, int max_run, std::uint64_t seed);

// 1 to `most` byte values drawn from `rng`, repeats allowed: the values a
// random picture uses.
std::vector<int> random_values(seeded::Rng &rng, int most);

// Every byte value except those in `free_values`, each once; the forbidden
// values are left out too unless `with_forbidden`.
Bytes all_values_except(const std::vector<int> &free_values, bool with_forbidden);

// The values 0..255 that are not in `excluded`.
std::vector<int> values_except(const std::vector<int> &excluded);

std::vector<int> range(int first, int last);

}  // namespace screens
