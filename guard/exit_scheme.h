// The exit statuses klimp-view, klimp-pic, klimp-wav and klimp-pack share
// (klimp keeps the statuses its users rely on). Each tool's exit_status.h
// names what these mean for it; the values live here alone.
#pragma once

namespace guard::exit_scheme {

// Done (also for --help and --version).
inline constexpr int done = 0;

// Done, but the result is not clean: a screen differs, a record is
// damaged, no screen fits the budget, no value is free for a code.
inline constexpr int not_clean = 1;

// A bad command line, or an input that cannot be used.
inline constexpr int bad_input = 2;

// An output that cannot be written.
inline constexpr int cannot_write = 3;

// A stop signal ends the program by the signal itself, after the guard has
// removed what was being written: the shell reports 128 + its number.
inline constexpr int by_signal_base = 128;

}  // namespace guard::exit_scheme
