#include "pic/outputs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "guard/output_file.h"

namespace pic {

std::string clashes(const std::vector<std::string> &inputs, const std::vector<Output> &outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Output &o = outputs[i];
    for (const std::string &in : inputs)
      if (guard::same_file(o.path, in)) {
        const std::string also = in == o.path ? "" : " " + in;
        return o.path + ": " + o.role + " would write over the input" + also;
      }
    for (std::size_t j = 0; j < i; ++j)
      if (guard::same_file(o.path, outputs[j].path))
        return o.path + ": " + o.role + " and " + outputs[j].role + " are the same file";
  }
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
