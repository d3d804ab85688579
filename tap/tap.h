// The converter's TAP record procedures, over the run state: every byte
// that goes to or comes from the converter's streams goes through here.
// The framing itself is tap/records.h's.
#pragma once

#include "tap/records.h"

namespace klimp {

inline constexpr int TAP_SYNC = tap::SYNC;
inline constexpr int TAP_LEAD_END = tap::LEAD_END;
inline constexpr int TAP_AUTORUN = tap::AUTORUN;

// Binds the reader `input` to `in` (read ahead: a memory map of a regular
// file, large blocks from anything else) and the writer `output` to `out`,
// each when it is open. Nothing else may read `in` or write `out` until
// close_TAP_files or drop_TAP_files.
// Reads: in, out. Writes: input, output.
void open_TAP_streams();

// Reads up to the next lead-in. Returns 1 when one was consumed, 0 at the
// end of the input.
// Reads: input. Writes: valin.
int search_TAP_record();

// Reads header, name and data block of the record whose lead-in was just
// found, numbers it, and prints the name and size warnings.
// Reads: input. Writes: prognum, header, start, end, name, Mem, prog_size.
void read_TAP_record();

// Writes the current record as it was read.
// Reads: header, name, Mem, prog_size. Writes: output (writeproblem on failure).
void copy_TAP_file();

// Writes lead-in, header (byte 3 replaced by `byte3`) and name.
// Reads: header, name. Writes: output (writeproblem on failure).
void write_TAP_head(int byte3);

// Writes raw record body bytes; nothing after a failure.
// Writes: output, writeproblem and write_errno on the first failure.
void write_TAP_bytes(const unsigned char *bytes, int count);

// Closes the input, then flushes and closes the output; a failure on the
// output is recorded like a failed write.
// Writes: input, output, in, out (all closed), writeproblem, write_errno.
void close_TAP_files();

// After a failed write: closes whatever is open, without recording more.
// Writes: input, output, in, out (all closed).
void drop_TAP_files();

}  // namespace klimp
