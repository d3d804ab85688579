// klimp-view's exit statuses, as its man page, its help text and the README
// list them.
#pragma once

namespace view::exit_status {

inline constexpr int all_well = 0;

// A screen differs from its original, or its code cannot run to its end,
// or (--check --all) an original screen is not in the converted file.
inline constexpr int screen_problem = 1;

// A bad command line, or an input that cannot be opened or is no TAP file:
// from its first record on (nothing is shown or written then), or from a
// bad record further on (after what came before it).
inline constexpr int usage = 2;

// A picture or its folder cannot be written.
inline constexpr int cannot_write = 3;

// SIGINT, SIGTERM, SIGHUP and SIGPIPE (a message to a pipe whose reader has
// gone) end the program by the signal itself, after removing the picture
// being written (guard/output_guard.h): the shell reports 128 + the signal
// number. No status of the program's own stands for them.

}  // namespace view::exit_status
