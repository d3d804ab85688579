// One record as it travels on tape after its lead-in's 0x24: the 9 header
// bytes, the name and its terminating 0, the data block (the layout of
// tap/records.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tap/records.h"
#include "tape/timing.h"

namespace tape {

inline constexpr int HEADER_SIZE = tap::HEADER_SIZE;
// The longest name the decoder follows to its 0; a longer one is taken for
// damage. TAP files keep tap::NAME_KEPT bytes of it.
inline constexpr std::size_t MAX_NAME = 255;

struct Record {
  std::array<std::uint8_t, HEADER_SIZE> header{};
  std::string name;  // without its terminator; holds no 0
  std::vector<std::uint8_t> data;

  int start() const { return header[tap::HEADER_START_HIGH] * 256 + header[tap::HEADER_START_LOW]; }
  int end() const { return header[tap::HEADER_END_HIGH] * 256 + header[tap::HEADER_END_LOW]; }
  bool autorun() const { return header[tap::HEADER_AUTORUN] != 0; }
  // end - start + 1: 0 for an empty block (the end one below the start),
  // negative when the addresses make no sense.
  long long declared_size() const { return static_cast<long long>(end()) - start() + 1; }

  // Header, name and terminator: the bytes between 0x24 and the gap.
  std::vector<std::uint8_t> head() const {
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
    return bytes;
  }

  bool operator==(const Record &) const = default;
};

// Units of the record's sound from its lead-in to its last byte.
inline long long record_units(const Record &r, Speed speed) {
  const std::vector<std::uint8_t> head = r.head();
  return record_units(head.data(), head.size(), r.data.data(), r.data.size(), speed);
}

}  // namespace tape
