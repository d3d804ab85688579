// Command line: arguments, the one option, the two files, help and version.
#pragma once

namespace klimp {

// 0 when both files are open and the run can start, 1 when it must stop.
int init(int argc, char **argv);

// 0 when the option text was accepted, 1 when it was rejected.
int feed_parameters(const char *arg);

// Help text (unless an error was already explained) and version line.
void print_stop();

}  // namespace klimp
