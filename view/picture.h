// Pictures of screens as PNG files.
#pragma once

#include <string>

#include "hires/render.h"

namespace view {

// Writes `picture` as DIR/NAME: first into a new file of its own in DIR
// (mkstemp), which is then renamed over DIR/NAME. Whatever stood at that
// name (a file, a symbolic link) is replaced, never written through, and a
// failed write leaves neither a half-written picture nor the temporary
// file; nor does a stopping signal, once the program has installed the
// guard's handlers (guard/output_guard.h). The picture gets the usual mode
// of a new file (0666 less the umask). Returns an empty text when written, else why not.
std::string write_png(const std::string &dir, const std::string &name, const hires::Picture &picture);

}  // namespace view
