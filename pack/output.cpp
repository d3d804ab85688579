/*
 * Writes the bytes of every output first and only then passes all the files to one commit_together
 * call, so an open or write failure returns before that call is reached.
 */
#include "pack/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "guard/output_file.h"

namespace pack {

namespace {

bool write_all(int fd, const std::string &bytes) {
  std::size_t done = 0;
  // A short write only advances done, so the next call sends the rest; an interrupted one is
  // repeated unchanged.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string failure(const std::string &path, const std::string &why) { return path + ": cannot write: " + why; }

}  // namespace

std::string write_outputs(const std::vector<Output> &outputs) {
  std::vector<std::unique_ptr<guard::OutputFile>> files;
  std::vector<guard::OutputFile *> all;
  for (const Output &o : outputs) {
    // Each object lives on the heap, so the pointers in all stay valid while files grows.
    files.push_back(std::make_unique<guard::OutputFile>(o.path));
    guard::OutputFile &f = *files.back();
    if (f.fd() < 0) return failure(o.path, f.error());
    if (!write_all(f.fd(), o.bytes)) return failure(o.path, std::strerror(errno));
    all.push_back(&f);
  }
  std::size_t failed = 0;
  const std::string why = guard::commit_together(all, failed);
  return why.empty() ? "" : failure(outputs[failed].path, why);
}

}  // namespace pack
