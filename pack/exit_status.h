// klimp-pack's exit statuses, as its man page, its help text and the README
// list them.
#pragma once

namespace pack::exit_status {

inline constexpr int all_well = 0;

// The data leave no byte value free for a code (nothing is written).
inline constexpr int not_packed = 1;

// A bad command line, or an input that cannot be read or holds nothing to
// pack (nothing is written).
inline constexpr int bad_input = 2;

// An output that cannot be written (nothing is left of it).
inline constexpr int cannot_write = 3;

// SIGINT, SIGTERM, SIGHUP and SIGPIPE end the program by the signal itself,
// after removing the output being written: the shell reports 128 + the
// signal number.

}  // namespace pack::exit_status
