#include "tape/timing.h"

#include <cmath>
#include <cstdio>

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

long long bytes_units(const std::uint8_t *bytes, long long count, Speed speed) {
  long long units = 0;
  for (long long i = 0; i < count; ++i) units += byte_units(bytes[i], speed);
  return units;
}

long long record_units(const std::uint8_t *head, std::size_t head_size, const std::uint8_t *data, std::size_t data_size,
                       Speed speed) {
  const std::uint8_t lead_end = tap::LEAD_END;
  return lead_in_bytes(speed) * static_cast<long long>(byte_units(tap::SYNC, speed)) +
         bytes_units(&lead_end, 1, speed) + bytes_units(head, static_cast<long long>(head_size), speed) +
         HEADER_GAP_UNITS + bytes_units(data, static_cast<long long>(data_size), speed);
}

}  // namespace tape
