#include "guard/output_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace guard {

namespace {

// What the signal handler may use: written only while `guarded` is 0 (or
// the stop signals are blocked), and read by the handler only when it is
// 1. The identity lets the removal pass over a name that has come to mean
// another file since. The path is kept as it was given when it is
// relative: no program that uses it changes its working folder.
volatile std::sig_atomic_t guarded = 0;
char guarded_path[PATH_MAX];
dev_t guarded_dev;
ino_t guarded_ino;

// SIGBUS comes from the input's memory map when a page cannot be read (the
// file shrank while it was being read, or an I/O error): the run cannot go
// on, and its output must not pass for a whole one. SIGPIPE comes from a
// message to a pipe whose reader has gone (`| head`): the program still
// ends by it, as a shell expects, but without leaving its output behind.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGBUS};

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : stop_signals) sigaddset(&set, sig);
  return set;
}

// The stop signals wait while it lives, so that no file is created
// without being guarded; a signal that came meanwhile is handled when it
// goes.
class StopsHeld {
 public:
  explicit StopsHeld(bool hold) : held_(hold) {
    const sigset_t stops = stop_set();
    if (held_) sigprocmask(SIG_BLOCK, &stops, &before_);
  }
  ~StopsHeld() {
    const int saved = errno;
    if (held_) sigprocmask(SIG_SETMASK, &before_, nullptr);
    errno = saved;
  }
  StopsHeld(const StopsHeld &) = delete;
  StopsHeld &operator=(const StopsHeld &) = delete;

 private:
  bool held_;
  sigset_t before_;
};

// Only lstat and unlink: both are async-signal-safe, so the handler can
// call this too.
void unlink_guarded() {
  if (!guarded) return;
  struct stat st;
  if (lstat(guarded_path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == guarded_dev && st.st_ino == guarded_ino)
    unlink(guarded_path);
}

// The handler does the whole cleanup itself instead of setting a flag for
// the program's loop: the loop can sit for a long time inside one record
// (a name of gigabytes from a pipe, a read that restarts, a picture being
// compressed), and a flag would leave the signal unanswered until then.
// Removing a file needs nothing that is unsafe in a handler; SA_RESETHAND
// has put the default action back, so the raised signal ends the process
// as soon as the handler returns, with the status a shell reports for that
// signal.
extern "C" void stop_on_signal(int sig) {
  unlink_guarded();
  raise(sig);
}

// Guards the file open as `fd` once `guarded_path` names it: a regular
// file whose name still leads to it.
void guard_open(int fd) {
  struct stat opened;
  struct stat named;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  if (lstat(guarded_path, &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return;
  guarded_dev = opened.st_dev;
  guarded_ino = opened.st_ino;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guarded = 1;
}

}  // namespace

void install_signal_handlers() {
  struct sigaction stop = {};
  stop.sa_handler = stop_on_signal;
  stop.sa_mask = stop_set();  // one cleanup at a time
  stop.sa_flags = SA_RESETHAND;
  for (int sig : stop_signals) {
    struct sigaction was;
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;  // nohup, background jobs
    sigaction(sig, &stop, nullptr);
  }
}

std::FILE *create_output(const char *path) {
  release_output();
  struct stat st;
  const bool may_wait = stat(path, &st) == 0 && !S_ISREG(st.st_mode);
  const StopsHeld held(!may_wait);
  std::FILE *out = std::fopen(path, "wb");
  // Through links, the file written is the one they lead to: that goes,
  // the links stay.
  if (out != nullptr && realpath(path, guarded_path) != nullptr) guard_open(fileno(out));
  return out;
}

int create_temporary(std::string &path_template) {
  release_output();
  if (path_template.size() >= sizeof guarded_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const StopsHeld held(true);
  std::memcpy(guarded_path, path_template.c_str(), path_template.size() + 1);
  const int fd = mkstemp(guarded_path);
  if (fd < 0) return -1;
  path_template = guarded_path;
  guard_open(fd);
  return fd;
}

void release_output() {
  guarded = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void remove_output() {
  unlink_guarded();
  release_output();
}

}  // namespace guard
