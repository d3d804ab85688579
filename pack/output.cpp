#include "pack/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "guard/output_guard.h"

namespace pack {

namespace {

bool write_all(int fd, const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string failure(const std::string &path) { return path + ": cannot write: " + std::strerror(errno); }

// Where a regular file's bytes go: through links, the file they lead to.
// Empty when the path names something else (a device, a pipe, a folder, a
// link that leads nowhere).
std::string regular_target(const std::string &path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? path : "";
  if (S_ISREG(st.st_mode)) return path;
  if (!S_ISLNK(st.st_mode)) return "";
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr || ::stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return real;
}

struct Temporary {
  std::string target;
  std::string name;
};

class StopsWait {
 public:
  StopsWait() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &before_);
  }
  ~StopsWait() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  StopsWait(const StopsWait &) = delete;
  StopsWait &operator=(const StopsWait &) = delete;

 private:
  sigset_t before_;
};

}  // namespace

namespace {

// A name that may not exist yet, made absolute through its folder: two
// names for one new file come out the same.
std::string resolved(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char real[PATH_MAX];
  if (::realpath(folder.c_str(), real) == nullptr) return path;
  return std::string(real) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

bool same_file(const std::string &path, const std::string &other) {
  struct stat a {}, b {};
  const bool both = ::stat(path.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0;
  if (both) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  return resolved(path) == resolved(other);
}

std::string write_outputs(const std::vector<Output> &outputs) {
  // Devices and pipes first and straight: an open may wait for a reader,
  // which the stop signals must be able to end.
  for (const Output &o : outputs) {
    if (!regular_target(o.path).empty()) continue;
    struct stat st {};
    if (::stat(o.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return o.path + ": cannot write: " + std::strerror(EISDIR);
    const int fd = ::open(o.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return failure(o.path);
    const bool written = write_all(fd, o.bytes);
    const int saved = errno;
    if (::close(fd) != 0 || !written) {
      errno = written ? errno : saved;
      return failure(o.path);
    }
  }

  const StopsWait wait;
  std::vector<Temporary> made;
  auto discard = [&] {
    for (const Temporary &t : made) ::unlink(t.name.c_str());
    guard::release_output();
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const Output &o : outputs) {
    const std::string target = regular_target(o.path);
    if (target.empty()) continue;
    Temporary t{target, target + ".part-XXXXXX"};
    const int fd = guard::create_temporary(t.name);
    if (fd < 0) {
      const std::string why = failure(o.path);
      discard();
      return why;
    }
    made.push_back(t);
    // mkstemp makes it private; the file gets what any new file would.
    ::fchmod(fd, 0666 & ~mask);
    const bool written = write_all(fd, o.bytes);
    const int saved = errno;
    if (::close(fd) != 0 || !written) {
      if (!written) errno = saved;
      const std::string why = failure(o.path);
      discard();
      return why;
    }
  }
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (std::rename(made[i].name.c_str(), made[i].target.c_str()) != 0) {
      const std::string why = failure(made[i].target);
      // The ones renamed already are whole; the rest go.
      for (std::size_t j = i; j < made.size(); ++j) ::unlink(made[j].name.c_str());
      guard::release_output();
      return why;
    }
  }
  guard::release_output();
  return "";
}

}  // namespace pack
