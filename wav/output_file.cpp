#include "wav/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "guard/output_guard.h"

namespace wav {

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error_ = std::strerror(EISDIR);
    return;
  }
  // Guarded from its creation on, so that a stopping signal takes it away.
  temp_ = path_ + ".part-XXXXXX";
  fd_ = guard::create_temporary(temp_);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    temp_.clear();
    return;
  }
  // mkstemp makes it private; the file gets what any new file would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() { discard(); }

std::string OutputFile::commit() {
  if (fd_ < 0) return error_.empty() ? "not open" : error_;
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) {
    const std::string why = std::strerror(errno);
    discard();
    return why;
  }
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    discard();
    return why;
  }
  temp_.clear();
  guard::release_output();
  return "";
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) guard::remove_output();
  temp_.clear();
}

}  // namespace wav
