// klimp-pack's exit statuses, as its man page, its help text and the README
// list them.
#pragma once

#include "guard/exit_scheme.h"

namespace pack::exit_status {

inline constexpr int all_well = guard::exit_scheme::done;

// The data leave no byte value free for a code (nothing is written).
inline constexpr int not_packed = guard::exit_scheme::not_clean;

// A bad command line, or an input that cannot be read or holds nothing to
// pack (nothing is written).
inline constexpr int bad_input = guard::exit_scheme::bad_input;

// An output that cannot be written (nothing is left of it).
inline constexpr int cannot_write = guard::exit_scheme::cannot_write;

// SIGINT, SIGTERM, SIGHUP and SIGPIPE end the program by the signal itself,
// after removing the output being written: the shell reports 128 + the
// signal number.

}  // namespace pack::exit_status
