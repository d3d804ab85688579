#include "guard/output_guard.h"

#include <fcntl.h>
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
// A file written in place: emptied through it when its folder forbids the
// removal. -1 otherwise.
int guarded_fd = -1;

// SIGBUS comes from the input's memory map when a page cannot be read (the
// file shrank while it was being read, or an I/O error): the run cannot go
// on, and its output must not pass for a whole one. SIGPIPE comes from a
// message to a pipe whose reader has gone (`| head`): the program still
// ends by it, as a shell expects, but without leaving its output behind.
// The others end the process by default and so must take the file with
// them: SIGQUIT and SIGXCPU (dumping core), SIGALRM and the user signals.
constexpr int stop_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGBUS,
                                SIGQUIT, SIGALRM, SIGXCPU, SIGUSR1, SIGUSR2};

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

// Only lstat, unlink and ftruncate: all are async-signal-safe, so the
// handler can call this too.
void unlink_guarded() {
  if (!guarded) return;
  struct stat st;
  if (lstat(guarded_path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == guarded_dev && st.st_ino == guarded_ino &&
      unlink(guarded_path) != 0 && guarded_fd >= 0)
    (void)!ftruncate(guarded_fd, 0);
}

// The handler does the whole cleanup itself instead of setting a flag for
// the program's loop: the loop can sit for a long time inside one record
// (a name of gigabytes from a pipe, a read that restarts, a picture being
// compressed), and a flag would leave the signal unanswered until then.
// Removing a file needs nothing that is unsafe in a handler. The default
// action comes back only once the file is gone (SA_RESETHAND would bring it
// back on entry, and a second signal then could end the process before the
// removal); the raised signal waits, blocked, and ends the process as soon
// as the handler returns, with the status a shell reports for that signal.
extern "C" void stop_on_signal(int sig) {
  const int saved = errno;
  unlink_guarded();
  struct sigaction fall = {};
  fall.sa_handler = SIG_DFL;
  sigemptyset(&fall.sa_mask);
  sigaction(sig, &fall, nullptr);
  raise(sig);
  errno = saved;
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
  guarded_fd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guarded = 1;
}

}  // namespace

bool hold_standard_descriptors(Hold which) {
  for (int fd = which == Hold::all ? 0 : 2; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int got = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (got < 0) return false;
    // A lower number still free takes it: move it where it belongs.
    if (got != fd) {
      const int moved = dup2(got, fd);
      close(got);
      if (moved != fd) return false;
    }
  }
  return true;
}

void install_signal_handlers() {
  struct sigaction stop = {};
  stop.sa_handler = stop_on_signal;
  stop.sa_mask = stop_set();  // one cleanup at a time, and none cut short
  stop.sa_flags = 0;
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

int open_in_place(const char *path) {
  release_output();
  const StopsHeld held(true);
  const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int why = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = why;
    return -1;
  }
  if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int why = errno;
    close(fd);
    errno = why;
    return -1;
  }
  if (realpath(path, guarded_path) != nullptr) {
    guard_open(fd);
    if (guarded) guarded_fd = fd;
  }
  return fd;
}

void release_output() {
  guarded = 0;
  guarded_fd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void remove_output() {
  unlink_guarded();
  release_output();
}

}  // namespace guard
