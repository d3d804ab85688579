// TAP records, quiet: the framing of an Oric tape image, read from and
// written to byte streams (tap/stream.h) without a message. The converter's own record
// procedures (driver/tap_files.h) and the other tools all read and frame records
// here.
//
// A record is a lead-in (one or more 0x16, then 0x24), a 9-byte header
// (three pass-through bytes, the auto-run byte, the end address high/low,
// the start address high/low, one pass-through byte), a zero-terminated
// loading name and the data block from start to end, both included.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tap/stream.h"

namespace tap {

inline constexpr int SYNC = 0x16;
inline constexpr int LEAD_END = 0x24;
inline constexpr int AUTORUN = 0xC7;
inline constexpr int SYNC_WRITTEN = 5;  // 0x16 bytes in front of every record written
inline constexpr int HEADER_SIZE = 9;
inline constexpr int NAME_KEPT = 39;    // name bytes kept; longer names are cut
inline constexpr int HEADER_END_HIGH = 4, HEADER_END_LOW = 5;
inline constexpr int HEADER_START_HIGH = 6, HEADER_START_LOW = 7;
inline constexpr int HEADER_AUTORUN = 3;
inline constexpr int HEADER_TYPE = 2;
// The longest record head: lead-in, 0x24, header, name and its 0.
inline constexpr int HEAD_CAPACITY = SYNC_WRITTEN + 1 + HEADER_SIZE + NAME_KEPT + 1;

// --- Reading ---------------------------------------------------------------------
// From a tap::Input (tap/stream.h): the end of the input is its end
// indicator, which a read sets only when it finds no byte; a failed read
// counts as the end too. A read at the end yields 0xFF, which the reader
// stores where it stands.

// Reads up to the next lead-in. Returns 1 when one was consumed, 0 at the
// end of the input. `valin` gets the byte read after a 0x16 (0 otherwise).
int search_lead_in(Input &in, int &valin);

// The header and name of a record, right after its lead-in.
struct Head {
  std::uint8_t header[HEADER_SIZE];
  char name[NAME_KEPT + 1];  // the first 39 name bytes, then 0
  // Name bytes seen, terminator excluded, counted up to NAME_KEPT + 1:
  // any longer name counts as NAME_KEPT + 1 (cut).
  long long name_length;
  int start;
  int end;
};

// Reads the header (missing bytes read as 0xFF) and the name up to its 0
// or the end of the input (which stores one 0xFF).
void read_head(Input &in, Head &head);

// Reads up to `wanted` data bytes into `block`; returns how many were read.
// A block cut short holds 0xFF behind its last byte, as a byte-by-byte read
// leaves it. Nothing is read when `wanted` is not positive.
int read_block(Input &in, int wanted, std::uint8_t *block);

// --- Records as values, for the tools ----------------------------------------

struct Record {
  int number = 0;  // from 1, in file order
  std::uint8_t header[HEADER_SIZE] = {};
  std::string name;        // at most 39 bytes
  bool name_cut = false;   // the name on tape was longer
  int start = 0;
  int end = 0;
  std::vector<std::uint8_t> data;  // the bytes read; end - start + 1 unless cut short
  bool cut_short = false;  // the input ended inside the header, name or data
  int wanted() const { return end - start + 1; }
  int type() const { return header[HEADER_TYPE]; }
  bool autorun() const { return header[HEADER_AUTORUN] != 0; }
};

// Reads the next record of `in` into `r` and numbers it `number`. Returns 1
// when a record was read, 0 at the end of the input (`r` untouched).
int read_record(Input &in, Record &r, int number);

// The same straight from a C stream, which is read no further than the
// record: between calls the stream is the caller's (its end and error
// indicators tell how the input ended).
int read_record(std::FILE *in, Record &r, int number);

// --- Names in messages -------------------------------------------------------

// A record name as it may go to a terminal: every control byte (0-31, 127
// and 128-159) becomes '?', every other byte is kept as it is, so that a
// name cannot move the cursor or send a terminal command. Every message
// that shows a name shows it through this.
constexpr char printable_byte(char ch) {
  const auto b = static_cast<unsigned char>(ch);
  return b < 32 || (b >= 127 && b < 160) ? '?' : ch;
}
std::string printable_name(std::string_view name);

// A record name between double quotes, through printable_name: how every
// tool's message shows a name.
std::string quoted_name(std::string_view name);

// The same for a name of at most NAME_KEPT bytes (up to its 0), into
// `shown` (NAME_KEPT + 1 bytes), allocating nothing. Returns `shown`.
const char *printable_name(const char *name, char *shown);

// --- Framing -------------------------------------------------------------------

// Writes into `out` (HEAD_CAPACITY bytes) the lead-in, the header with
// byte 3 replaced by `byte3`, and the name (up to its 0, at most 39 bytes)
// with its 0. Returns the number of bytes.
int frame_head(const std::uint8_t header[HEADER_SIZE], int byte3, const char *name, std::uint8_t *out);

// A whole record as its bytes: a lead-in of `sync` 0x16 (at least one)
// and 0x24, the header as given, the name (at most 39 bytes, up to its
// first 0) with its 0, then `data`.
std::vector<std::uint8_t> record_bytes(const std::uint8_t header[HEADER_SIZE], const std::string &name,
                                       const std::vector<std::uint8_t> &data, int sync = SYNC_WRITTEN);

// A header for a record from `start` to `end` with the given type and
// auto-run bytes; the pass-through bytes are 0.
void make_header(std::uint8_t header[HEADER_SIZE], int start, int end, int type, int autorun);

}  // namespace tap
