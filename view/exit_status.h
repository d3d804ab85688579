// klimp-view's exit statuses, as its man page, its help text and the README
// list them.
#pragma once

#include "guard/exit_scheme.h"

namespace view::exit_status {

inline constexpr int all_well = guard::exit_scheme::done;

// A screen differs from its original, or its code cannot run to its end,
// or (--check --all) an original screen is not in the converted file.
inline constexpr int screen_problem = guard::exit_scheme::not_clean;

// A bad command line, or an input that cannot be opened or is no TAP file:
// from its first record on (nothing is shown or written then), or from a
// bad record further on (after what came before it).
inline constexpr int usage = guard::exit_scheme::bad_input;

// A picture or its folder cannot be written.
inline constexpr int cannot_write = guard::exit_scheme::cannot_write;

// SIGINT, SIGTERM, SIGHUP and SIGPIPE (a message to a pipe whose reader has
// gone) end the program by the signal itself, after removing the picture
// being written (guard/output_guard.h): the shell reports 128 + the signal
// number. No status of the program's own stands for them.

}  // namespace view::exit_status
