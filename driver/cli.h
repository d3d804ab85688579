// Command line: arguments, the one option, the two files, help and version.
#pragma once

namespace klimp {

// Checks the arguments, hands a first argument that begins with '-' to
// feed_parameters, opens the input and creates the output (nothing is read
// from the input first). 0 when both files are open and the run can start,
// 1 when it must stop (the error, if any, is printed).
// Reads: argc, argv. Writes: in, out, in_name, out_name, fileproblem, and
//   through feed_parameters userkeeptapfiles, userrelocate.
int init(int argc, char **argv);

// 0 when the option text was accepted, 1 when it was rejected (with its
// message). Writes: userkeeptapfiles or userrelocate; fileproblem after an
//   -r error.
int feed_parameters(const char *arg);

// Help text (unless an error was already explained) and version line.
// Reads: fileproblem, version_num, version_date.
void print_stop();

}  // namespace klimp
