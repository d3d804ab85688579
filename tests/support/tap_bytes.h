// TAP files as byte vectors, for fixtures and for reading back the
// converter's output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tapbytes {

using Bytes = std::vector<std::uint8_t>;

struct Record {
  std::uint8_t header[9] = {};
  std::string name;
  Bytes data;
  int start() const { return header[6] * 256 + header[7]; }
  int end() const { return header[4] * 256 + header[5]; }
  std::uint8_t autorun() const { return header[3]; }
};

// A record with five 0x16, 0x24, the header and the name; `end` defaults
// to the last byte of `data`.
Bytes record(const std::string &name, int start, const Bytes &data, int end = -1, std::uint8_t autorun = 0x00,
             std::uint8_t type = 0x80);

// Splits a TAP file with nothing between its records into records, each
// with at least `min_sync` 0x16 before its 0x24 (the converter always
// writes five). Returns false on anything else.
bool parse(const Bytes &file, std::vector<Record> &records, size_t min_sync = 5);

Bytes read_file(const std::string &path);
bool write_file(const std::string &path, const Bytes &bytes);

}  // namespace tapbytes
