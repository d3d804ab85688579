// The files a program is writing and must not leave behind unfinished:
// klimp's output (a half-written tape image can end between two records
// and pass for a good one), the other tools' outputs in flight (their
// hidden temporary files), klimp-pack's outputs that appear together.
// Each goes when the program cannot finish it: after a failed write, or
// when a signal stops the program. Only a regular file is ever removed,
// never a device or a pipe, and only the very file that was created (a
// name that has come to mean another file since is passed over); when the
// name is a symbolic link, the file it leads to is removed and the link
// stays. Quiet: no message, no run state.
//
// Up to max_guarded files at a time, each released or removed on its own
// (by its FileId) or all together. guard/output_file.h builds the usual
// way of writing an output on these.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace guard {

// How many files may be guarded at once; guarding one more fails (EMFILE).
constexpr int max_guarded = 16;

// Which guarded file: its device and inode. A zero FileId is no file.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
};

// The FileId of the regular file open as `fd`; zero for anything else.
FileId file_id(int fd);

// While one lives, every stop signal waits (and is handled when it goes):
// for steps that must not be cut between, such as renaming several files
// into place together. errno is kept across its end.
class StopsHeld {
 public:
  StopsHeld();
  ~StopsHeld();
  StopsHeld(const StopsHeld &) = delete;
  StopsHeld &operator=(const StopsHeld &) = delete;

 private:
  sigset_t before_;
};

// Which of descriptors 0, 1 and 2 hold_standard_descriptors() fills.
enum class Hold {
  all,
  // Standard error alone: klimp never reads standard input, and refuses
  // to run when its output opens as standard output (a file opened in the
  // place of a closed standard input would move it off that number).
  stderr_only,
};

// First thing, before any file is opened: each of descriptors 0, 1 and 2
// that is closed is opened on /dev/null, so that no file the program opens
// later takes its number (an output opened as descriptor 1 would receive
// the program's messages). Returns false when /dev/null cannot be opened
// (the program should then stop, writing nothing).
bool hold_standard_descriptors(Hold which = Hold::all);

// Once, when the program starts. The stop signals, SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGALRM, SIGXCPU, SIGUSR1, SIGUSR2, SIGPIPE (a write to
// a pipe whose reader has gone) and SIGBUS (which a memory-mapped input
// that cannot be read raises), remove the guarded file and then end the
// process by the same signal (the shell sees 128 + its number); output
// still in a stdio buffer is lost, as it is without a handler. The handler
// stays in place for the whole run and every stop signal waits while it
// runs, so that a second signal close behind the first cannot end the
// process before the file is gone. A signal ignored when this is called
// stays ignored: one the program was started with ignored, or one it
// ignores itself beforehand (so that the write fails with EPIPE instead).
// Other signals are left as they are.
void install_signal_handlers();

// Creates `path` for writing (truncating it, as fopen "wb") and guards it,
// beside those guarded already, when it is a regular file. No signal can
// stop the program between the two, except while an open may wait (a
// named pipe waits for its reader).
// Returns the stream, or nullptr.
std::FILE *create_output(const char *path);

// Creates a new file from `path_template`, whose name ends in XXXXXX, as
// mkstemp does (the name is completed in place), and guards it beside
// those guarded already; no signal can stop the program between the two.
// Returns the descriptor, or -1 with errno set (EMFILE: max_guarded files
// are guarded already).
int create_temporary(std::string &path_template);

// Opens the existing regular file `path` for writing in place (truncating
// it) and guards it; for a folder where no temporary file can be made.
// Should the guarded file have to go and its folder forbid removing it, it
// is emptied instead. Returns the descriptor, or -1 with errno set (EISDIR
// or EINVAL for what is no regular file).
int open_in_place(const char *path);

// The file is complete (renamed into place, for a temporary one), or no
// longer the program's: nothing is removed. Without an id: every guarded
// file.
void release_output();
void release_output(FileId id);

// Removes the guarded file, if any, and releases it (a file opened in
// place that cannot be removed is emptied). Call after the stream is
// closed, except for a file opened in place: while it is still open.
// Without an id: every guarded file.
void remove_output();
void remove_output(FileId id);

}  // namespace guard
