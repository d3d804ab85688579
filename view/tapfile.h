// The records of a TAP file, read one at a time with the converter's own
// TAP reader, and what each one is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tap/records.h"

namespace view {

enum class Kind { basic, machine_code, hires_screen, compressed_screen };

// A record as tap/records.h reads it, with what it is. The reader hands
// out only whole records (never cut_short, end not before start).
struct Record : tap::Record {
  Kind kind = Kind::machine_code;
};

// A TAP file read record by record: only the record just read is held, so
// memory does not grow with the file.
//
// open() reads the first record at once, so that a file that is no TAP
// file at all (no lead-in at its first byte, no record, a first record cut
// short or ending before it starts) is refused before anything is shown.
// A later record that is cut short or ends before it starts, and a read
// error, end the reading: next() returns -1 and why() tells.
class TapReader {
 public:
  TapReader() = default;
  TapReader(const TapReader &) = delete;
  TapReader &operator=(const TapReader &) = delete;
  ~TapReader();

  // Empty when the file opened and its first record is good; else why not
  // (the error line's reason, after the file's name).
  std::string open(const std::string &path);
  // The same for a stream already open (a file, a pipe, memory), which the
  // reader then owns; `path` names it in the messages.
  std::string open(std::FILE *in, const std::string &path);

  // 1: the next record is in `r`; 0: the file has ended; -1: it cannot be
  // read further (why() says why).
  int next(Record &r);

  // "not a TAP file that can be shown: record 2 is cut short", or "cannot
  // open: reason"; empty while all is well.
  const std::string &why() const { return why_; }
  // The name the file was opened by.
  const std::string &path() const { return path_; }

 private:
  int read(Record &r);
  int fail(const std::string &reason);

  std::string path_;
  std::FILE *in_ = nullptr;
  Record first_;            // read by open(), handed out by the first next()
  bool first_pending_ = false;
  int number_ = 0;          // of the last record read
  std::string why_;
};

const char *kind_name(Kind kind);

// Bytes that the record takes on tape after the lead-in: header, name and
// its terminator, data block.
int tape_bytes(const Record &r);

}  // namespace view
