// The output while it is being written: the one file a run may remove.
// A half-written tape image can end between two records and pass for a
// good one, so it goes when the run cannot finish it: after a failed write,
// or when a signal stops the run. Only a regular file is ever removed,
// never a device or a pipe; when the name is a symbolic link, the file it
// leads to is removed and the link stays.
#pragma once

#include <cstdio>

namespace klimp {

// Once, when the program starts. SIGINT, SIGTERM and SIGHUP (and SIGBUS,
// which a memory-mapped input that cannot be read raises) remove the
// guarded output and then end the process by the same signal (the shell
// sees 128 + its number); messages still in the buffer are lost, as they
// are without a handler. SIGPIPE and SIGXFSZ are ignored, so that a write
// to a pipe whose reader has gone, or past the file-size limit, fails
// (EPIPE, EFBIG) and is reported as any failed write. A signal the program
// was started with ignored stays ignored.
void install_signal_handlers();

// Creates `path` for writing (truncating it, as fopen "wb") and guards it
// when it is a regular file. No signal can stop the run between the two,
// except while an open may wait (a named pipe waits for its reader).
// Returns the stream, or nullptr.
std::FILE *create_output(const char *path);

// The output is complete, or no longer the run's: nothing is removed.
void release_output();

// Removes the guarded output, if any, and releases it. Call after the
// stream is closed.
void remove_output();

}  // namespace klimp
