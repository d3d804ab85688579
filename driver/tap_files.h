// The converter's TAP record procedures, over the run state: every byte
// that goes to or comes from the converter's streams goes through here.
// The framing itself is tap/records.h's.
#pragma once

#include "driver/state.h"
#include "tap/records.h"

namespace klimp {

inline constexpr int TAP_SYNC = tap::SYNC;
inline constexpr int TAP_LEAD_END = tap::LEAD_END;
inline constexpr int TAP_AUTORUN = tap::AUTORUN;

// Binds the reader run.input to run.in (read ahead: a memory map of a
// regular file, large blocks from anything else) and the writer run.output
// to run.out, each when it is open. Nothing else may read `in` or write
// `out` until close_TAP_files or drop_TAP_files.
void open_TAP_streams(RunState &run);

// Reads up to the next lead-in into run.valin. Returns 1 when one was
// consumed, 0 at the end of the input.
int search_TAP_record(RunState &run);

// Reads header, name and data block of the record whose lead-in was just
// found into prognum (counted up), header, start, end, name, block and
// prog_size, and prints the name and size warnings. `block` points into
// the input's mapping when the data block lies whole in it (it stays
// there until the next read of the input), else at Mem, which then holds
// the bytes read.
void read_TAP_record(RunState &run);

// Writes the current record as it was read.
void copy_TAP_file(RunState &run);

// Writes lead-in, run.header (byte 3 replaced by `byte3`) and run.name.
void write_TAP_head(RunState &run, int byte3);

// Writes raw record body bytes; nothing after a failure. The first failure
// sets run.writeproblem and run.write_errno.
void write_TAP_bytes(RunState &run, const unsigned char *bytes, int count);

// Closes the input, then flushes and closes the output; a failure on the
// output is recorded like a failed write. in and out end closed (nullptr).
void close_TAP_files(RunState &run);

// After a failed write: closes whatever is open, without recording more.
void drop_TAP_files(RunState &run);

}  // namespace klimp
