// klimp's exit statuses, as its man page and the README list them.
#pragma once

namespace klimp::exit_status {

// The input was read to its end and the output written (also when no
// picture was converted).
inline constexpr int run_done = 0;

// The arguments were wrong, a file could not be opened or created, or the
// output could not be written (a partly written regular file is removed).
inline constexpr int stopped = 1;

// SIGINT, SIGTERM and SIGHUP end the program by the signal itself, after
// removing the partial output (guard/output_guard.h): the shell reports
// 128 + the signal number. No status of the program's own stands for them.

}  // namespace klimp::exit_status
