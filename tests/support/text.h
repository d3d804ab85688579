// Splitting a program's output into its lines, for the tests and the fuzz
// targets that read it.
#pragma once

#include <string>
#include <vector>

namespace text {

// The lines of `text`, without their newlines; a last line without one
// counts too.
inline std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

}  // namespace text
