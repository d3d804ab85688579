// Pictures of screens as PNG files.
#pragma once

#include <string>

#include "hires/render.h"

namespace view {

// Writes `picture` as DIR/NAME through the guard's output file
// (guard/output_file.h): a hidden temporary file in DIR, renamed over
// DIR/NAME once whole. The name is the program's own, so a symbolic link
// standing there is replaced, never written through; a device or a named
// pipe is written into, never replaced; a failed write leaves neither a
// half-written picture nor the temporary file; nor does a stopping
// signal, once the program has installed the guard's handlers
// (guard/output_guard.h). A new picture gets the usual mode of a new file
// (0666 less the umask), one that replaces an old picture the old one's.
// Returns an empty text when written, else why not.
std::string write_png(const std::string &dir, const std::string &name, const hires::Picture &picture);

}  // namespace view
