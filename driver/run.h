// The run driver: one conversion from the command line to the summary.
#pragma once

namespace klimp {

// The whole program; returns the process exit status (driver/exit_status.h).
// init(), then convert().
int main(int argc, char **argv);

// The conversion over streams that are already open: every record of `in`
// to `out`, both closed at the end, then the summary line. The program's
// main() opens them from the command line; a caller may set any streams
// (the fuzz target and the tests convert in memory), with the options
// already fed (feed_parameters) and in_name, out_name set for the messages.
// Returns the exit status.
// Reads: in, out, in_name, out_name, userkeeptapfiles, userrelocate.
// Writes: the whole run state; in and out end closed (nullptr).
int convert();

// Classes the current record (hires::record_class).
// Reads: start, end. Writes: HIRES.
void test_HIRES();

}  // namespace klimp
