// The run driver: one conversion from the command line to the summary.
#pragma once

namespace klimp {

// The whole program; returns the process exit status (driver/exit_status.h).
int main(int argc, char **argv);

// Classes the current record (hires::record_class).
// Reads: start, end. Writes: HIRES.
void test_HIRES();

}  // namespace klimp
