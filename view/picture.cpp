/*
 * Passes guard::write_file a callback that encodes the picture as PNG into the stream it receives,
 * and returns its result text.
 */
#include "view/picture.h"

#include "guard/output_file.h"
#include "image/png_write.h"

namespace view {

std::string write_png(const std::string &dir, const std::string &name, const hires::Picture &picture) {
  const auto png = [&picture](std::FILE *f) { return image::write_png(f, picture.width, picture.height, picture.rgb); };
  return guard::write_file(dir + "/" + name, png, guard::OutputFile::Name::replace);
}

}  // namespace view
