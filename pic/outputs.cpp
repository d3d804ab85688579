/*
 * Finds clashing output names and makes the function that writes a buffer; both report a problem
 * as text and success as an empty text.
 */
#include "pic/outputs.h"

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
        // The input is named only when spelled differently, such as ./a.tap for a.tap.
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
    // Flushing here makes errors in writing buffered bytes, such as a full disk, part of the
    // result.
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0) return std::strerror(errno);
    return "";
  };
}

}  // namespace pic
