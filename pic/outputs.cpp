#include "pic/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "guard/output_file.h"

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
    // The output guard's refusal, found before the work.
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino)
      return "it is standard output, where the messages go";
    // A file its owner made read-only is not replaced behind their back;
    // one that may be written is written in place where its folder
    // allows no temporary file.
    return access(path.c_str(), W_OK) != 0 ? std::strerror(errno) : "";
  }
  // A new file, or the file a link leads to, goes into its folder.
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
  guard::OutputFile out(path);
  if (out.fd() < 0) return out.error();
  // The guard keeps its descriptor; the stream writes through a copy.
  const int copy = dup(out.fd());
  std::FILE *f = copy < 0 ? nullptr : fdopen(copy, "wb");
  if (f == nullptr) {
    const std::string why = std::strerror(errno);
    if (copy >= 0) ::close(copy);
    return why;
  }
  std::string why = content(f);
  if (std::fclose(f) != 0 && why.empty()) why = std::strerror(errno);
  if (!why.empty()) return why;  // the guard's output goes with it
  return out.commit();
}

}  // namespace pic
