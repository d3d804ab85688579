// Records for the klimp-wav tests: the examples, random ones that reach
// every corner of the record layout, and TAP bytes made from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tape/record.h"
#include "tests/support/tap_bytes.h"

namespace wavtest {

using Bytes = std::vector<std::uint8_t>;
using Records = std::vector<tape::Record>;

// A record with these header bytes (end and start put in their places).
tape::Record make(const std::string &name, int start, Bytes data, std::uint8_t autorun = 0, std::uint8_t type = 0x80);

// The records of a TAP file (`sync` 0x16 at least before each 0x24).
Records from_tap(const Bytes &file, size_t sync);
// A TAP file of the records, `sync` 0x16 before each.
Bytes to_tap(const Records &records, int sync = 4);

// The records of examples/pictures.tap.
Records examples();

// Every byte value in data, header and name; an empty and a one-byte data
// block; names of the longest length TAP files keep; a block that ends at
// #FFFF; with `full_memory` also a 64 KiB block (#0000-#FFFF); and random
// records of random sizes.
Records corners(bool full_memory);

}  // namespace wavtest
