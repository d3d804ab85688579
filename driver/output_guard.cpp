#include "driver/output_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>

namespace klimp {

namespace {

// What the signal handler may use: written only while `guarded` is 0 (or
// the stop signals are blocked), and read by the handler only when it is
// 1. The identity lets the removal pass over a name that has come to mean
// another file since.
volatile std::sig_atomic_t guarded = 0;
char guarded_path[PATH_MAX];
dev_t guarded_dev;
ino_t guarded_ino;

// SIGBUS comes from the input's memory map when a page cannot be read (the
// file shrank while it was being read, or an I/O error): the run cannot go
// on, and its output must not pass for a whole one.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGBUS};

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : stop_signals) sigaddset(&set, sig);
  return set;
}

// Only lstat and unlink: both are async-signal-safe, so the handler can
// call this too.
void unlink_guarded() {
  if (!guarded) return;
  struct stat st;
  if (lstat(guarded_path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == guarded_dev && st.st_ino == guarded_ino)
    unlink(guarded_path);
}

// The handler does the whole cleanup itself instead of setting a flag for
// the run loop: the loop can sit for a long time inside one record (a name
// of gigabytes from a pipe, a read that restarts), and a flag would leave
// the signal unanswered until then. Removing a file needs nothing that is
// unsafe in a handler; SA_RESETHAND has put the default action back, so
// the raised signal ends the process as soon as the handler returns, with
// the status a shell reports for that signal.
extern "C" void stop_on_signal(int sig) {
  unlink_guarded();
  raise(sig);
}

void guard(const char *path, std::FILE *out) {
  struct stat opened;
  struct stat named;
  if (fstat(fileno(out), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  // Through links, the file written is the one they lead to: that goes,
  // the links stay. The resolved name must still be the open file.
  if (realpath(path, guarded_path) == nullptr) return;
  if (lstat(guarded_path, &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return;
  guarded_dev = opened.st_dev;
  guarded_ino = opened.st_ino;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guarded = 1;
}

}  // namespace

void install_signal_handlers() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);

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
  struct stat st;
  const bool may_wait = stat(path, &st) == 0 && !S_ISREG(st.st_mode);
  const sigset_t stops = stop_set();
  sigset_t before;
  if (!may_wait) sigprocmask(SIG_BLOCK, &stops, &before);
  std::FILE *out = std::fopen(path, "wb");
  if (out != nullptr) guard(path, out);
  if (!may_wait) sigprocmask(SIG_SETMASK, &before, nullptr);
  return out;
}

void release_output() {
  guarded = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void remove_output() {
  unlink_guarded();
  release_output();
}

}  // namespace klimp
