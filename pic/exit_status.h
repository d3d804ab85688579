// klimp-pic's exit statuses, as its man page, its help text and the README
// list them.
#pragma once

#include "guard/exit_scheme.h"

namespace pic::exit_status {

// Every picture converted and every output written (also for --help and
// --version).
inline constexpr int all_well = guard::exit_scheme::done;

// The result is not clean: no screen that the search finds fits
// --max-bytes. Nothing is written.
inline constexpr int not_clean = guard::exit_scheme::not_clean;

// A bad command line (an output that is an input or another output among
// it), or an image that cannot be used: it cannot be opened or read, is no
// PNG or JPEG picture, is damaged, is too large (for bounded memory too),
// or there is not enough memory for it. Nothing is written.
inline constexpr int usage = guard::exit_scheme::bad_input;
inline constexpr int bad_input = guard::exit_scheme::bad_input;

// An output that cannot be written: checked before any picture is read
// (nothing is written then), or failing while written (the outputs
// written before it stay, each whole; nothing of this one is left).
inline constexpr int cannot_write = guard::exit_scheme::cannot_write;

// The stop signals end the program by the signal itself, after removing
// the file being written (guard/output_guard.h): the shell reports 128 +
// the signal number. No status of the program's own stands for them.

}  // namespace pic::exit_status
