#include "guard/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "guard/output_guard.h"

namespace guard {

namespace {

// The name `path` ends at once its symbolic links are followed, also when
// that name does not exist yet (a link to a file still to be made). Empty,
// with errno set, for a loop.
std::string follow_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return path;
    target[n] = '\0';
    if (target[0] == '/') {
      path = target;
    } else {
      const std::size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
  }
  errno = ELOOP;
  return "";
}

bool is_stdout(const struct stat &st) {
  struct stat out;
  return fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(std::string path) {
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    error_ = std::strerror(EISDIR);
    return;
  }
  if (exists && is_stdout(st)) {
    error_ = "it is standard output, where the messages go";
    return;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // Written into as it is: a device or a pipe must survive the run.
    way_ = Way::stream;
    fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) error_ = std::strerror(errno);
    return;
  }
  // The file itself, through any links, for the temporary file to go
  // beside it; a link to a name still free leads to that name.
  char real[PATH_MAX];
  target_ = exists && realpath(path.c_str(), real) != nullptr ? std::string(real) : follow_links(std::move(path));
  if (target_.empty()) {
    error_ = std::strerror(errno);
    return;
  }
  // Short, so that any name that fits the folder can be written, and
  // hidden, so that a listing taken meanwhile does not show it.
  const std::size_t slash = target_.rfind('/');
  temp_ = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + ".klimp-XXXXXX";
  fd_ = create_temporary(temp_);
  if (fd_ >= 0) {
    // mkstemp makes it private; it gets what the file it replaces had.
    fchmod(fd_, exists ? (st.st_mode & 07777) : new_file_mode());
    return;
  }
  const int why = errno;
  temp_.clear();
  if (exists && (why == EACCES || why == EPERM)) {
    way_ = Way::in_place;
    fd_ = open_in_place(target_.c_str());
    if (fd_ >= 0) return;
  } else {
    errno = why;
  }
  error_ = std::strerror(errno);
}

OutputFile::~OutputFile() { discard(); }

std::string OutputFile::commit() {
  if (fd_ < 0) return error_.empty() ? "not open" : error_;
  if (way_ == Way::in_place && fsync(fd_) != 0) {
    // Still open, so that it can be emptied.
    const std::string why = std::strerror(errno);
    discard();
    return why;
  }
  if (close(fd_) != 0) {
    fd_ = -1;
    const std::string why = std::strerror(errno);
    if (way_ == Way::in_place) release_output();  // cannot be emptied any more; left as it is
    discard();
    return why;
  }
  fd_ = -1;
  if (way_ == Way::replace) {
    // Only over a regular file or a missing name: what came to stand there
    // meanwhile stays.
    struct stat st;
    const int was = lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? EEXIST : 0;
    if (was != 0 || std::rename(temp_.c_str(), target_.c_str()) != 0) {
      const std::string why = std::strerror(was != 0 ? was : errno);
      discard();
      return why;
    }
  }
  temp_.clear();
  release_output();
  return "";
}

void OutputFile::discard() {
  // Before the close: a file written in place whose folder forbids removing
  // it is emptied through its descriptor.
  if (way_ != Way::stream && (fd_ >= 0 || !temp_.empty())) remove_output();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  temp_.clear();
}

}  // namespace guard
