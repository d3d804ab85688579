// The records of a TAP file, read with the converter's own TAP reader, and
// what each one is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace view {

enum class Kind { basic, machine_code, hires_screen, compressed_screen };

struct Record {
  int number = 0;  // from 1, in file order
  std::uint8_t header[9] = {};
  std::string name;
  int start = 0;
  int end = 0;
  std::vector<std::uint8_t> data;  // start to end, both included
  Kind kind = Kind::machine_code;
  int type() const { return header[2]; }
  bool autorun() const { return header[3] != 0; }
};

// Reads every record of the file. Returns an empty text, or why the file
// is no TAP file that can be shown (then `records` is left empty).
std::string read_tap(const std::string &path, std::vector<Record> &records);

const char *kind_name(Kind kind);

// Bytes that the record takes on tape after the lead-in: header, name and
// its terminator, data block.
int tape_bytes(const Record &r);

}  // namespace view
