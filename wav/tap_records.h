// The records of a TAP file, read quietly one at a time, and written.
//
// A TAP file begins with a lead-in (0x16 bytes, then 0x24); anything
// between one record's data and the next lead-in is skipped. A record is
// refused when the file ends inside it, when its name runs past
// tape::MAX_NAME bytes, or when its end address lies more than one below
// its start address (one below is an empty data block).
#pragma once

#include <cstdio>
#include <string>

#include "tape/record.h"

namespace wav {

class TapReader {
 public:
  // Reads `in` from where it stands; does not close it.
  explicit TapReader(std::FILE *in) : in_(in) {}

  // The next record: true. False at the end of the file, with error()
  // empty, or when the file cannot be read as TAP records, with error()
  // saying why.
  bool next(tape::Record &r);
  const std::string &error() const { return error_; }
  // Records read so far.
  int count() const { return count_; }

 private:
  bool fail(const std::string &why);
  int get();

  std::FILE *in_;
  std::string error_;
  int count_ = 0;
};

// Writes one record: five 0x16, 0x24, header, name, 0, data. False when
// the stream reports an error.
bool write_record(std::FILE *out, const tape::Record &r);

}  // namespace wav
