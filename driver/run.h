// The run driver: one conversion from the command line to the summary.
#pragma once

#include <cstdio>

#include "driver/state.h"

namespace klimp {

// The whole program over a run state of its own; returns the process exit
// status (driver/exit_status.h). init(), then convert().
int main(int argc, char **argv);

// The conversion over streams that are already open (run.in, run.out):
// every record of `in` to `out`, both closed at the end (nullptr), then
// the summary line. The options must already be in `run`
// (feed_parameters), and in_name, out_name set for the messages. Returns
// the exit status.
int convert(RunState &run);

// One whole conversion with a fresh run state of its own, so that calls
// share nothing: `option` (nullptr or "" for none) taken as the command
// line's first argument would be, then every record of `in` to `out` and
// the summary line, the messages on standard output naming the files
// `in_name` and `out_name`. `in` is read from its current position, ahead
// in large pieces (its descriptor is read; a regular file is mapped).
// Both streams must be open; they belong to the call and are closed on
// return, whatever happened. A rejected option prints its message and returns
// exit_status::stopped with nothing read or written; a failed write prints
// its error line and returns exit_status::stopped, removing the output the
// program guards (guard/output_guard.h), if any. Otherwise returns
// exit_status::run_done.
int convert_streams(std::FILE *in, std::FILE *out, const char *in_name, const char *out_name,
                    const char *option);

// Classes the current record (hires::record_class) from start and end
// into HIRES.
void test_HIRES(RunState &run);

}  // namespace klimp
