#include "pic/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "guard/output_guard.h"

namespace pic {

namespace {

std::string folder_of(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The absolute name `path` leads to, whether the file exists or not: links
// followed as far as they go, then the missing last part put after its
// folder's real name. A name that cannot be resolved stays as given.
std::string resolved(const std::string &path, int depth = 0) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) != nullptr) return real;
  struct stat st;
  if (depth < 40 && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      const std::string to = target[0] == '/' ? std::string(target) : folder_of(path) + "/" + target;
      return resolved(to, depth + 1);
    }
  }
  if (realpath(folder_of(path).c_str(), real) != nullptr) {
    const std::string folder = real;
    return (folder == "/" ? "" : folder) + "/" + base_of(path);
  }
  return path;
}

// The mode open() gives a new file.
mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// A device or a pipe: written as it is, nothing to rename or remove.
std::string write_directly(const std::string &path, const Writer &content) {
  std::FILE *f = guard::create_output(path.c_str());
  if (f == nullptr) return std::strerror(errno);
  std::string why = content(f);
  if (why.empty() && std::fflush(f) != 0) why = std::strerror(errno);
  if (std::fclose(f) != 0 && why.empty()) why = std::strerror(errno);
  guard::release_output();
  return why;
}

}  // namespace

bool same_file(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return resolved(a) == resolved(b);
}

std::string clashes(const std::vector<std::string> &inputs, const std::vector<Output> &outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Output &o = outputs[i];
    for (const std::string &in : inputs)
      if (same_file(o.path, in)) {
        const std::string also = in == o.path ? "" : " " + in;
        return o.path + ": " + o.role + " would write over the input" + also;
      }
    for (std::size_t j = 0; j < i; ++j)
      if (same_file(o.path, outputs[j].path))
        return o.path + ": " + o.role + " and " + outputs[j].role + " are the same file";
  }
  return "";
}

std::string cannot_write(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    // A file its owner made read-only is not replaced behind their back.
    if (access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "";
  }
  // The temporary file goes beside the file the name leads to.
  const std::string folder = folder_of(resolved(path));
  if (access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return "";
}

Writer bytes_writer(std::span<const std::uint8_t> bytes) {
  return [bytes](std::FILE *f) -> std::string {
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0) return std::strerror(errno);
    return "";
  };
}

std::string write_output(const std::string &path, const Writer &content) {
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (exists && !S_ISREG(st.st_mode)) return write_directly(path, content);
  struct stat lst;
  const bool link = lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  const std::string target = link ? resolved(path) : path;
  // Short and hidden, so that a long name still has room for it and a
  // listing taken meanwhile does not show it.
  std::string temp = folder_of(target) + "/.klimp-pic-XXXXXX";
  const int fd = guard::create_temporary(temp);
  if (fd < 0) return std::strerror(errno);
  std::string why;
  // A file replaced keeps its permissions; a new one gets what open()
  // would give it (mkstemp makes it private).
  if (fchmod(fd, exists ? st.st_mode & 07777 : new_file_mode()) != 0) why = std::strerror(errno);
  std::FILE *f = why.empty() ? fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    if (why.empty()) why = std::strerror(errno);
    ::close(fd);
  } else {
    if (why.empty()) why = content(f);
    if (std::fclose(f) != 0 && why.empty()) why = std::strerror(errno);
  }
  if (why.empty() && std::rename(temp.c_str(), target.c_str()) != 0) why = std::strerror(errno);
  if (why.empty()) guard::release_output();
  else guard::remove_output();
  return why;
}

}  // namespace pic
