// Writes a large synthetic TAP file: make_big_tap SEED SIZE OUTPUT.tap
// SIZE in bytes, or with a suffix K (1000) or M (1000000).
//
// Thousands of HIRES screens of several kinds (blank, stripes, line art,
// dither, colour attributes, noise, every byte value), with and without
// text lines, at the usual, the lowest, odd and too-late start addresses,
// mixed with BASIC and machine-code records and garbage between records.
// The same seed and size always give the same file. Prints what it wrote
// on standard error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tools/bigtap.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SEED SIZE[K|M] OUTPUT.tap\n", argv[0]);
    return 2;
  }
  std::uint64_t seed = std::strtoull(argv[1], nullptr, 10);
  char *unit = nullptr;
  long target = std::strtol(argv[2], &unit, 10);
  if (*unit == 'K' || *unit == 'k') target *= 1000L;
  if (*unit == 'M' || *unit == 'm') target *= 1000L * 1000L;
  FILE *f = std::fopen(argv[3], "wb");
  if (f == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  seeded::Rng rng(seed);
  bigtap::Counts total;
  long written = 0;
  bigtap::Bytes chunk;
  // A chunk at a time, so that memory stays small whatever the size.
  while (written < target) {
    chunk.clear();
    bigtap::Counts c = bigtap::fill(chunk, rng, std::min(1L << 20, target - written));
    total.screens += c.screens;
    total.others += c.others;
    total.picture_bytes += c.picture_bytes;
    if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
      std::perror(argv[3]);
      return 1;
    }
    written += static_cast<long>(chunk.size());
  }
  if (std::fclose(f) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  std::fprintf(stderr, "%s: %ld bytes, %ld screens (%ld picture bytes), %ld other records\n", argv[3], written,
               total.screens, total.picture_bytes, total.others);
  return 0;
}
