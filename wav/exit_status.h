// klimp-wav's exit statuses, as its man page, its help text and the README
// list them.
#pragma once

#include "guard/exit_scheme.h"

namespace wav::exit_status {

// The output was written; when decoding, every record came through cleanly
// (also for --help and --version).
inline constexpr int all_well = guard::exit_scheme::done;

// Decoding: a record was damaged or left out. The output holds the others,
// and is not written when none is left.
inline constexpr int damaged = guard::exit_scheme::not_clean;

// A bad command line, a file that cannot be read as a TAP file or a sound
// file, or a recording with no Oric tape signal (nothing is written then).
inline constexpr int failed = guard::exit_scheme::bad_input;

// The output cannot be written: its folder, a full disk, the file-size
// limit, standard output named as the output (nothing is left then).
inline constexpr int unwritable = guard::exit_scheme::cannot_write;

// The stop signals (guard/output_guard.h) end the program by the signal
// itself, after removing the output being written: the shell reports 128 +
// the signal number. No status of the program's own stands for them.

}  // namespace wav::exit_status
