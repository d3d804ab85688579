#include "view/picture.h"

#include <png.h>

namespace view {

std::string write_png(const std::string &path, const hires::Picture &picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), picture.width * 3, nullptr) == 0) {
    std::string why = image.message;
    png_image_free(&image);
    return why;
  }
  return "";
}

}  // namespace view
