// TAP files as byte vectors, for fixtures and for reading back the
// converter's output.
//
// The one record builder of the tests and the conversion checker. It is
// written apart from the TAP layer (tap/records.h) on purpose, as an
// oracle: the tests compare the converter's framing with it, which they
// could not do if they framed their records with the converter's own code.
// The tools, which need no oracle, frame with tap::record_bytes.
#pragma once

#include <cstdint>
#include <span>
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

// `a` then `b`, for files put together record by record (bring it in
// with `using tapbytes::operator+;`).
Bytes operator+(Bytes a, const Bytes &b);

// `syncs` bytes 0x16, then 0x24.
Bytes lead_in(int syncs);

// A whole record: lead_in(syncs), the nine `header` bytes as given, the
// name and its 0, then `data`. Aborts unless `header` holds nine bytes.
Bytes framed(std::span<const std::uint8_t> header, const std::string &name, const Bytes &data, int syncs = 5);

// A record with five 0x16, as the converter writes it, and a header whose
// pass-through bytes are 0; `end` defaults to the last byte of `data`.
Bytes record(const std::string &name, int start, const Bytes &data, int end = -1, std::uint8_t autorun = 0x00,
             std::uint8_t type = 0x80);

// Splits a TAP file with nothing between its records into records, each
// with at least `min_sync` 0x16 before its 0x24 (the converter always
// writes five). Returns false on anything else.
bool parse(const Bytes &file, std::vector<Record> &records, size_t min_sync = 5);

Bytes read_file(const std::string &path);
bool write_file(const std::string &path, const Bytes &bytes);

}  // namespace tapbytes
