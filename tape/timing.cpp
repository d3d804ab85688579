#include "tape/timing.h"

namespace tape {

long long bytes_units(const std::uint8_t *bytes, long long count, Speed speed) {
  long long units = 0;
  for (long long i = 0; i < count; ++i) units += byte_units(bytes[i], speed);
  return units;
}

}  // namespace tape
