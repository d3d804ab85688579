#include "view/messages.h"

#include <cstdio>

#include "tap/records.h"

namespace view {

void error_line(const std::string &file, const std::string &reason) {
  // Results may still sit in standard output's buffer; they come first.
  std::fflush(stdout);
  if (file.empty())
    std::fprintf(stderr, "klimp-view: %s\n", tap::printable_name(reason).c_str());
  else
    std::fprintf(stderr, "klimp-view: %s: %s\n", tap::printable_name(file).c_str(),
                 tap::printable_name(reason).c_str());
}

}  // namespace view
