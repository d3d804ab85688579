// TAP records: the framing of an Oric tape image. Every byte that goes to
// or comes from a stream goes through here.
//
// A record is a lead-in (one or more 0x16, then 0x24), a 9-byte header
// (three pass-through bytes, the auto-run byte, the end address high/low,
// the start address high/low, one pass-through byte), a zero-terminated
// loading name and the data block from start to end, both included.
#pragma once

namespace klimp {

inline constexpr int TAP_SYNC = 0x16;
inline constexpr int TAP_LEAD_END = 0x24;
inline constexpr int TAP_AUTORUN = 0xC7;

// Reads up to the next lead-in. Returns 1 when one was consumed, 0 at the
// end of the input.
int search_TAP_record();

// Reads header, name and data block of the record whose lead-in was just
// found, and numbers it.
void read_TAP_record();

// Writes the current record as it was read.
void copy_TAP_file();

// Writes lead-in, header (byte 3 replaced by `byte3`) and name.
void write_TAP_head(int byte3);

// Writes raw record body bytes.
void write_TAP_bytes(const unsigned char *bytes, int count);

// Closes the input, then flushes and closes the output; a failure on the
// output is recorded like a failed write.
void close_TAP_files();

}  // namespace klimp
