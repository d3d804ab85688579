// klimp-view's error and warning lines, on standard error, apart from its
// results on standard output.
#pragma once

#include <string>

namespace view {

// "klimp-view: FILE: reason", or "klimp-view: reason" when `file` is
// empty; every control byte of either shown as '?' (tap::printable_name).
void error_line(const std::string &file, const std::string &reason);

}  // namespace view
