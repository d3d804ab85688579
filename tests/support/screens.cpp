/*
 * Builds byte vectors and value lists for test pictures, the random ones from a seeded generator,
 * so the same seed and arguments give the same bytes. The lists can be fed to runs_of, while
 * all_values_except returns finished bytes.
 */
#include "tests/support/screens.h"

#include <algorithm>

namespace screens {

namespace {

// The second range is the first with bit 7 set: 24 + 128 = 152.
bool is_forbidden(int v) { return (v >= 24 && v <= 31) || (v >= 152 && v <= 159); }

bool contains(const std::vector<int> &set, int v) { return std::find(set.begin(), set.end(), v) != set.end(); }

}  // namespace

Bytes runs_of(const std::vector<int> &values, int size, int max_run, std::uint64_t seed) {
  seeded::Rng rng(seed);
  Bytes out;
  int prev = -1;
  while (static_cast<int>(out.size()) < size) {
    int v;
    // Redrawing a repeated value keeps neighbouring runs from merging into one longer than
    // max_run. A list of one entry is exempt, since it has no other value to draw.
    do v = values[static_cast<size_t>(rng.below(static_cast<int>(values.size())))];
    while (v == prev && values.size() > 1);
    int run = 1 + rng.below(max_run);
    // The last run is cut at size: with 8 of 10 bytes filled, a run of 5 adds 2.
    for (int i = 0; i < run && static_cast<int>(out.size()) < size; ++i) out.push_back(static_cast<std::uint8_t>(v));
    prev = v;
  }
  return out;
}

std::vector<int> random_values(seeded::Rng &rng, int most) {
  std::vector<int> used;
  const int count = 1 + rng.below(most);
  for (int i = 0; i < count; ++i) used.push_back(rng.below(256));
  return used;
}

Bytes all_values_except(const std::vector<int> &free_values, bool with_forbidden) {
  Bytes out;
  for (int v = 0; v < 256; ++v)
    if (!contains(free_values, v) && (with_forbidden || !is_forbidden(v))) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

std::vector<int> values_except(const std::vector<int> &excluded) {
  std::vector<int> out;
  for (int v = 0; v < 256; ++v)
    if (!contains(excluded, v)) out.push_back(v);
  return out;
}

std::vector<int> range(int first, int last) {
  std::vector<int> out;
  for (int v = first; v <= last; ++v) out.push_back(v);
  return out;
}

}  // namespace screens
