// klimp-wav's exit statuses, as its man page, its help text and the README
// list them.
#pragma once

namespace wav::exit_status {

// The output was written; when decoding, every record came through cleanly
// (also for --help).
inline constexpr int all_well = 0;

// Decoding: a record was damaged or left out. The output holds the others,
// and is not written when none is left.
inline constexpr int damaged = 1;

// A bad command line, a file that cannot be read as a TAP file or a sound
// file, a recording with no Oric tape signal, or an output that cannot be
// written, past the file-size limit too (nothing is written then).
inline constexpr int failed = 2;

// SIGINT, SIGTERM, SIGHUP and SIGPIPE (a message to a pipe whose reader has
// gone) end the program by the signal itself, after removing the output
// being written (guard/output_guard.h): the shell reports 128 + the signal
// number. No status of the program's own stands for them.

}  // namespace wav::exit_status
