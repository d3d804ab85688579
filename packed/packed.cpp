#include "packed/packed.h"

#include <algorithm>

#include "compress/codes.h"
#include "compress/encode.h"
#include "loader/routines.h"

namespace packed {

Packing pack(std::span<const std::uint8_t> data, int address, std::vector<std::uint8_t> &out) {
  out.clear();
  const int size = static_cast<int>(data.size());
  if (data.empty() || data.size() > static_cast<std::size_t>(MAX_LENGTH) || address < 0 || address + size > 0x10000)
    return Packing::bad_place;

  klimp::CodeTable table;
  klimp::choose_code_table(data.data(), size, table);
  // With no run at all the table's single value may be taken or unusable.
  const int end_marker = table.start_value;
  if (table.length == 0 &&
      (klimp::forbidden(end_marker) || std::find(data.begin(), data.end(), end_marker) != data.end()))
    return Packing::no_free_value;

  out.reserve(HEADER_SIZE + data.size() + 1);
  out = {static_cast<std::uint8_t>(size & 0xFF),    static_cast<std::uint8_t>(size >> 8),
         static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(address >> 8),
         static_cast<std::uint8_t>(table.plus128),  static_cast<std::uint8_t>(table.length + 1),
         static_cast<std::uint8_t>(end_marker)};
  if (table.length == 0) {
    // Only the end marker is free: every byte stands for itself.
    out.insert(out.end(), data.begin(), data.end());
  } else {
    // The encoder takes a screen's worth at a time; every piece starts
    // with a byte of its own, so the pieces join into one stream.
    std::vector<unsigned char> piece(klimp::ENCODED_CAPACITY);
    for (int from = 0; from < size; from += klimp::ENCODED_CAPACITY) {
      const int n = std::min(size - from, klimp::ENCODED_CAPACITY);
      const int written = klimp::encode_area(data.data() + from, n, table, piece.data());
      out.insert(out.end(), piece.begin(), piece.begin() + written);
    }
  }
  out.push_back(static_cast<std::uint8_t>(end_marker));
  return Packing::packed;
}

bool place_of(std::span<const std::uint8_t> block, Place &place) {
  if (block.size() < static_cast<std::size_t>(HEADER_SIZE)) return false;
  place.address = block[AT_ADDRESS] | block[AT_ADDRESS + 1] << 8;
  place.length = block[AT_LENGTH] | block[AT_LENGTH + 1] << 8;
  return true;
}

}  // namespace packed
