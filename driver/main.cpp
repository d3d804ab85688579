#include <csignal>
#include <cstdio>

#include "driver/run.h"
#include "guard/output_guard.h"

int main(int argc, char **argv) {
  // Standard error is held before any file is opened, so that no file
  // takes its number; with standard output closed the run is refused.
  if (!guard::hold_standard_descriptors(guard::Hold::stderr_only)) return 1;
  // Messages are fully buffered even on a terminal: a large tape file gives
  // thousands of lines, and a flush per line would cost a write each. The
  // buffer is the program's own: given none, the C library takes the
  // file's block size (4 KiB) whatever size is asked for.
  static char message_buffer[1 << 16];
  std::setvbuf(stdout, message_buffer, _IOFBF, sizeof message_buffer);
  // A write to a pipe whose reader has gone, or past the file-size limit,
  // then fails (EPIPE, EFBIG) and is reported and cleaned up as any failed
  // write, instead of the signal ending the run.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  guard::install_signal_handlers();
  return klimp::main(argc, argv);
}
