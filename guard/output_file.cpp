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

std::string folder_of(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The absolute name `path` leads to, whether the file exists or not: links
// followed as far as they go, then the missing last part put after its
// folder's real name. A name that cannot be resolved stays as given.
std::string resolved(const std::string &path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) != nullptr) return real;
  const std::string end = follow_links(path);
  if (end.empty() || realpath(folder_of(end).c_str(), real) == nullptr) return path;
  const std::string folder = real;
  const std::size_t slash = end.find_last_of('/');
  return (folder == "/" ? "" : folder) + "/" + (slash == std::string::npos ? end : end.substr(slash + 1));
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string OutputFile::check(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (is_stdout(st)) return "it is standard output, where the messages go";
    // A file its owner made read-only is not replaced behind their back.
    return access(path.c_str(), W_OK) != 0 ? std::strerror(errno) : "";
  }
  // A new file, or the file a link leads to, goes into its folder.
  if (access(folder_of(resolved(path)).c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return "";
}

OutputFile::OutputFile(std::string path, Name name) : name_(name) {
  struct stat st;
  // A link the name itself is to replace stands for no file.
  const bool exists = name == Name::replace ? lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)
                                            : stat(path.c_str(), &st) == 0;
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
  if (name == Name::replace) target_ = std::move(path);
  else target_ = exists && realpath(path.c_str(), real) != nullptr ? std::string(real) : follow_links(std::move(path));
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
    id_ = file_id(fd_);
    // mkstemp makes it private; it gets what the file it replaces had.
    fchmod(fd_, exists ? (st.st_mode & 07777) : new_file_mode());
    return;
  }
  const int why = errno;
  temp_.clear();
  if (exists && (why == EACCES || why == EPERM)) {
    way_ = Way::in_place;
    fd_ = open_in_place(target_.c_str());
    if (fd_ >= 0) {
      id_ = file_id(fd_);
      return;
    }
  } else {
    errno = why;
  }
  error_ = std::strerror(errno);
}

OutputFile::~OutputFile() { discard(); }

std::string OutputFile::commit() {
  const std::string why = close();
  return why.empty() ? place() : why;
}

std::string OutputFile::close() {
  if (fd_ < 0) return error_.empty() ? "not open" : error_;
  if (way_ == Way::in_place && fsync(fd_) != 0) {
    // Still open, so that it can be emptied.
    const std::string why = std::strerror(errno);
    discard();
    return why;
  }
  if (::close(fd_) != 0) {
    fd_ = -1;
    const std::string why = std::strerror(errno);
    if (way_ == Way::in_place) release_output(id_);  // cannot be emptied any more; left as it is
    discard();
    return why;
  }
  fd_ = -1;
  // Whole now, and it can no longer be emptied through its descriptor.
  if (way_ == Way::in_place) release_output(id_);
  closed_ = true;
  return "";
}

std::string OutputFile::place() {
  if (!closed_) return error_.empty() ? "not closed" : error_;
  closed_ = false;
  if (way_ == Way::replace) {
    // Only over a regular file or a missing name (or a link, when the name
    // is to be replaced): what came to stand there meanwhile stays.
    struct stat st;
    const bool free = lstat(target_.c_str(), &st) != 0 || S_ISREG(st.st_mode) ||
                      (name_ == Name::replace && S_ISLNK(st.st_mode));
    const int was = free ? 0 : EEXIST;
    if (was != 0 || std::rename(temp_.c_str(), target_.c_str()) != 0) {
      const std::string why = std::strerror(was != 0 ? was : errno);
      discard();
      return why;
    }
  }
  temp_.clear();
  release_output(id_);
  return "";
}

void OutputFile::discard() {
  closed_ = false;
  // Before the close: a file written in place whose folder forbids removing
  // it is emptied through its descriptor.
  if (way_ != Way::stream && (fd_ >= 0 || !temp_.empty())) remove_output(id_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  temp_.clear();
}

std::string commit_together(std::span<OutputFile *const> files, std::size_t &failed) {
  auto give_up = [&](std::size_t at, std::string why) {
    failed = at;
    for (OutputFile *f : files) f->discard();
    return why;
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string why = files[i]->close();
    if (!why.empty()) return give_up(i, why);
  }
  const StopsHeld held;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string why = files[i]->place();
    if (!why.empty()) return give_up(i, why);
  }
  return "";
}

std::string write_file(const std::string &path, const Writer &content, OutputFile::Name name) {
  OutputFile out(path, name);
  if (out.fd() < 0) return out.error();
  // The output file keeps its descriptor; the stream writes through a copy.
  const int copy = dup(out.fd());
  std::FILE *f = copy < 0 ? nullptr : fdopen(copy, "wb");
  if (f == nullptr) {
    const std::string why = std::strerror(errno);
    if (copy >= 0) ::close(copy);
    return why;
  }
  std::string why = content(f);
  if (std::fclose(f) != 0 && why.empty()) why = std::strerror(errno);
  if (!why.empty()) return why;  // discarded with `out`
  return out.commit();
}

bool same_file(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return resolved(a) == resolved(b);
}

}  // namespace guard
