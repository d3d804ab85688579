// The packed format that programs carry and unpack themselves, quiet: no
// files, no messages.
//
// A packed block is a 7-byte header, the run-length stream of the block
// (compress/encode.h) and its end marker:
//   0-1  the block's length in bytes, low byte first
//   2-3  the destination's first address, low byte first
//   4    the order of the codes: 0 the normal order, 1 the +128 order
//   5    the number of codes, the end marker included
//   6    the first code, which is the end marker
// The code table is the one the converter chooses for the same bytes
// (compress/codes.h), so one routine (packed/routine.h) unpacks them all.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace packed {

inline constexpr int HEADER_SIZE = 7;
inline constexpr int AT_LENGTH = 0;
inline constexpr int AT_ADDRESS = 2;
inline constexpr int AT_ORDER = 4;
inline constexpr int AT_COUNT = 5;
inline constexpr int AT_FIRST = 6;

// The longest block: its length must fit the header.
inline constexpr int MAX_LENGTH = 0xFFFF;

enum class Packing {
  packed,         // `out` holds the packed block
  no_free_value,  // every value that can be a code occurs in the data
  bad_place,      // empty, longer than MAX_LENGTH, or past #FFFF
};

// Packs the bytes of `data`, to be rebuilt from `address` on, into `out`
// (replacing what it held). The data must be 1 to MAX_LENGTH bytes and end
// at #FFFF at the latest; `out` is left empty when they cannot be packed.
Packing pack(std::span<const std::uint8_t> data, int address, std::vector<std::uint8_t> &out);

// The bytes one packed block stands for, read back from its header:
// address and length. False when `block` is shorter than a header.
struct Place {
  int address = 0;
  int length = 0;
};
bool place_of(std::span<const std::uint8_t> block, Place &place);

}  // namespace packed
