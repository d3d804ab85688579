#include "wav/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace wav {

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error_ = std::strerror(EISDIR);
    return;
  }
  temp_ = path_ + ".part-XXXXXX";
  std::vector<char> name(temp_.begin(), temp_.end());
  name.push_back('\0');
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    temp_.clear();
    return;
  }
  temp_ = name.data();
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
  return "";
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) std::remove(temp_.c_str());
  temp_.clear();
}

}  // namespace wav
