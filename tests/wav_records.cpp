/*
 * Builds tape records for the tests and converts them to and from TAP bytes. Records come either
 * from a TAP file in the source tree, parsed by from_tap(), or from corners(), which makes most of
 * its own through make(); to_tap() frames any of them again with their headers as they stand. The
 * random parts of corners() share one generator with a fixed seed, so a draw added, removed or
 * moved changes the random bytes that follow it.
 */
#include "tests/wav_records.h"

#include <algorithm>
#include <random>

#include "tap/records.h"

namespace wavtest {

// The end address is that of the last byte: 256 bytes at #FF00 end at #FFFF. Empty data therefore
// puts the end one below the start.
tape::Record make(const std::string &name, int start, Bytes data, std::uint8_t autorun, std::uint8_t type) {
  tape::Record r;
  const int end = start + static_cast<int>(data.size()) - 1;
  r.header = {0x00, 0x00, type, autorun, static_cast<std::uint8_t>(end >> 8), static_cast<std::uint8_t>(end & 0xFF),
              static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start & 0xFF), 0x00};
  r.name = name;
  r.data = std::move(data);
  return r;
}

Records from_tap(const Bytes &file, size_t sync) {
  std::vector<tapbytes::Record> parsed;
  Records out;
  // A file that does not parse gives an empty list and no other sign of failure.
  if (!tapbytes::parse(file, parsed, sync)) return out;
  for (const tapbytes::Record &p : parsed) {
    tape::Record r;
    std::copy(std::begin(p.header), std::end(p.header), r.header.begin());
    r.name = p.name;
    r.data = p.data;
    out.push_back(r);
  }
  return out;
}

Bytes to_tap(const Records &records, int sync) {
  Bytes out;
  for (const tape::Record &r : records) {
    const Bytes b = tapbytes::framed(r.header, r.name, r.data, sync);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

Records examples() { return from_tap(tapbytes::read_file(KLIMP_SOURCE_DIR "/examples/pictures.tap"), 4); }

Records corners(bool full_memory) {
  std::mt19937 rng(20260311);
  auto byte = [&] { return static_cast<std::uint8_t>(rng() & 0xFF); };
  auto bytes = [&](size_t n) {
    Bytes b(n);
    for (auto &v : b) v = byte();
    return b;
  };
  Records out;
  Bytes all(512);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  out.push_back(make("ALL BYTES", 0x0400, all));
  // Every byte value a name can hold, in names of the longest length a TAP
  // file keeps.
  std::string chunk;
  for (int c = 1; c <= 255; ++c) {
    chunk.push_back(static_cast<char>(c));
    // The test for 255 flushes the last name, which may be shorter than the rest.
    if (chunk.size() == static_cast<size_t>(tap::NAME_KEPT) || c == 255) {
      out.push_back(make(chunk, 0x1000 + c, bytes(1 + c % 7)));
      chunk.clear();
    }
  }
  // Header bytes of every value, addresses included.
  for (int i = 0; i < 4; ++i) {
    tape::Record r = make("", 0, {});
    // Fills all the header bytes at random first; the addresses are then overwritten to agree with
    // the data's size.
    for (auto &h : r.header) h = byte();
    const int start = (i * 0x4000 + 0x1234) & 0xFFFF, size = 1 + static_cast<int>(rng() % 300);
    const int end = std::min(start + size - 1, 0xFFFF);
    r.header[4] = static_cast<std::uint8_t>(end >> 8);
    r.header[5] = static_cast<std::uint8_t>(end & 0xFF);
    r.header[6] = static_cast<std::uint8_t>(start >> 8);
    r.header[7] = static_cast<std::uint8_t>(start & 0xFF);
    r.name = std::string(1, static_cast<char>('H')) + static_cast<char>('0' + i);
    r.data = bytes(static_cast<size_t>(end - start + 1));
    out.push_back(r);
  }
  tape::Record empty = make("EMPTY", 0x5000, {});
  out.push_back(empty);  // end #4FFF: nothing after the name
  out.push_back(make("ONE", 0x9800, {0x00}));
  out.push_back(make("TOP", 0xFF00, bytes(256), 0xC7));
  // These bytes are drawn from the shared generator, so the six random records below differ with
  // and without `full_memory`.
  if (full_memory) out.push_back(make("MEMORY", 0x0000, bytes(65536)));
  for (int i = 0; i < 6; ++i) {
    std::string name;
    const size_t length = rng() % 20;
    for (size_t k = 0; k < length; ++k) name.push_back(static_cast<char>(1 + rng() % 255));
    // Starts below #8000 and at most 2000 bytes keep the end within 16 bits.
    out.push_back(make(name, static_cast<int>(rng() % 0x8000), bytes(1 + rng() % 2000), byte(), byte()));
  }
  return out;
}

}  // namespace wavtest
