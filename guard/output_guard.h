// The one file a program is writing and must not leave behind unfinished:
// klimp's output (a half-written tape image can end between two records
// and pass for a good one), klimp-view's picture in flight (its hidden
// temporary file) and klimp-wav's output in flight (its temporary file
// beside it). It goes when the program cannot finish it: after a
// failed write, or when a signal stops the program. Only a regular file is
// ever removed, never a device or a pipe, and only the very file that was
// created (a name that has come to mean another file since is passed
// over); when the name is a symbolic link, the file it leads to is removed
// and the link stays. Quiet: no message, no run state.
//
// One file at a time: guarding a file forgets the one guarded before.
#pragma once

#include <cstdio>
#include <string>

namespace guard {

// Once, when the program starts. SIGINT, SIGTERM, SIGHUP, SIGPIPE (a
// write to a pipe whose reader has gone) and SIGBUS (which a memory-mapped
// input that cannot be read raises) remove the guarded file and then end
// the process by the same signal (the shell sees 128 + its number); output
// still in a stdio buffer is lost, as it is without a handler. A signal
// ignored when this is called stays ignored: one the program was started
// with ignored, or one it ignores itself beforehand (so that the write
// fails with EPIPE instead). Other signals are left as they are.
void install_signal_handlers();

// Creates `path` for writing (truncating it, as fopen "wb") and guards it
// when it is a regular file. No signal can stop the program between the
// two, except while an open may wait (a named pipe waits for its reader).
// Returns the stream, or nullptr.
std::FILE *create_output(const char *path);

// Creates a new file from `path_template`, whose name ends in XXXXXX, as
// mkstemp does (the name is completed in place), and guards it; no signal
// can stop the program between the two. Returns the descriptor, or -1 with
// errno set.
int create_temporary(std::string &path_template);

// The file is complete (renamed into place, for a temporary one), or no
// longer the program's: nothing is removed.
void release_output();

// Removes the guarded file, if any, and releases it. Call after the
// stream is closed.
void remove_output();

}  // namespace guard
