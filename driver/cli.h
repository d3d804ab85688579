// Command line: arguments, the one option, the two files, help and version.
#pragma once

#include "driver/state.h"

namespace klimp {

// Checks the arguments, hands a first argument that begins with '-' to
// feed_parameters, opens the input and creates the output (nothing is read
// from the input first) into run.in, run.out, with run.in_name and
// run.out_name pointing into argv. 0 when both files are open and the run
// can start, 1 when it must stop (the error, if any, is printed, and
// run.fileproblem set).
int init(RunState &run, int argc, char **argv);

// 0 when the option text was accepted (run.userkeeptapfiles or
// run.userrelocate set), 1 when it was rejected (with its message;
// run.fileproblem after an -r error).
int feed_parameters(RunState &run, const char *arg);

// Help text (unless run.fileproblem: an error was already explained) and
// version line.
void print_stop(const RunState &run);

}  // namespace klimp
