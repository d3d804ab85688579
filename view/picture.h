// Pictures of screens as PNG files.
#pragma once

#include <string>

#include "hires/render.h"

namespace view {

// Empty text when written, else why not.
std::string write_png(const std::string &path, const hires::Picture &picture);

}  // namespace view
