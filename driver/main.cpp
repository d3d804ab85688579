#include <cstdio>

#include "driver/output_guard.h"
#include "driver/run.h"

int main(int argc, char **argv) {
  // Messages are fully buffered even on a terminal: a large tape file gives
  // thousands of lines, and a flush per line would cost a write each.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  klimp::install_signal_handlers();
  return klimp::main(argc, argv);
}
