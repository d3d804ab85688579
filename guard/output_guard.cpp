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

// What the signal handler may use: a slot is written only while its
// `used` is 0 and the stop signals are blocked, and read by the handler
// only when it is 1. The identity lets the removal pass over a name that
// has come to mean another file since. The path is kept as it was given
// when it is relative: no program that uses it changes its working folder.
struct Slot {
  volatile std::sig_atomic_t used = 0;
  char path[PATH_MAX];
  dev_t dev;
  ino_t ino;
  // A file written in place: emptied through it when its folder forbids
  // the removal. -1 otherwise.
  int fd = -1;
};
Slot slots[max_guarded];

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

// Only lstat, unlink and ftruncate: all are async-signal-safe, so the
// handler can call this too.
void unlink_guarded(const Slot &slot) {
  if (!slot.used) return;
  struct stat st;
  if (lstat(slot.path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == slot.dev && st.st_ino == slot.ino &&
      unlink(slot.path) != 0 && slot.fd >= 0)
    (void)!ftruncate(slot.fd, 0);
}

void release(Slot &slot) {
  slot.used = 0;
  slot.fd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool is(const Slot &slot, FileId id) { return slot.used && slot.dev == id.dev && slot.ino == id.ino; }

// A slot to fill, with the stop signals held; nullptr (errno EMFILE) when
// all are taken.
Slot *free_slot() {
  for (Slot &slot : slots)
    if (!slot.used) return &slot;
  errno = EMFILE;
  return nullptr;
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
  for (const Slot &slot : slots) unlink_guarded(slot);
  struct sigaction fall = {};
  fall.sa_handler = SIG_DFL;
  sigemptyset(&fall.sa_mask);
  sigaction(sig, &fall, nullptr);
  raise(sig);
  errno = saved;
}

// Guards the file open as `fd` once `slot.path` names it: a regular file
// whose name still leads to it. `in_place`: emptied through `fd` should
// it have to go and cannot be removed.
void guard_open(Slot &slot, int fd, bool in_place = false) {
  struct stat opened;
  struct stat named;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  if (lstat(slot.path, &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return;
  slot.dev = opened.st_dev;
  slot.ino = opened.st_ino;
  slot.fd = in_place ? fd : -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot.used = 1;
}

}  // namespace

StopsHeld::StopsHeld() {
  const sigset_t stops = stop_set();
  sigprocmask(SIG_BLOCK, &stops, &before_);
}

StopsHeld::~StopsHeld() {
  const int saved = errno;
  sigprocmask(SIG_SETMASK, &before_, nullptr);
  errno = saved;
}

FileId file_id(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {st.st_dev, st.st_ino};
}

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
  struct stat st;
  if (stat(path, &st) != 0 || S_ISREG(st.st_mode)) {
    const StopsHeld held;
    Slot *slot = free_slot();
    if (slot == nullptr) return nullptr;
    std::FILE *out = std::fopen(path, "wb");
    // Through links, the file written is the one they lead to: that goes,
    // the links stay.
    if (out != nullptr && realpath(path, slot->path) != nullptr) guard_open(*slot, fileno(out));
    return out;
  }
  // May wait (a named pipe waits for its reader), and is never removed:
  // the stop signals stay free meanwhile.
  return std::fopen(path, "wb");
}

int create_temporary(std::string &path_template) {
  if (path_template.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const StopsHeld held;
  Slot *slot = free_slot();
  if (slot == nullptr) return -1;
  std::memcpy(slot->path, path_template.c_str(), path_template.size() + 1);
  const int fd = mkstemp(slot->path);
  if (fd < 0) return -1;
  path_template = slot->path;
  guard_open(*slot, fd);
  return fd;
}

int open_in_place(const char *path) {
  const StopsHeld held;
  Slot *slot = free_slot();
  if (slot == nullptr) return -1;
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
  if (realpath(path, slot->path) != nullptr) guard_open(*slot, fd, true);
  return fd;
}

void release_output() {
  for (Slot &slot : slots) release(slot);
}

void release_output(FileId id) {
  for (Slot &slot : slots)
    if (is(slot, id)) release(slot);
}

void remove_output() {
  for (Slot &slot : slots) {
    unlink_guarded(slot);
    release(slot);
  }
}

void remove_output(FileId id) {
  for (Slot &slot : slots)
    if (is(slot, id)) {
      unlink_guarded(slot);
      release(slot);
    }
}

}  // namespace guard
