#include "image/png_write.h"

#include <png.h>

#include <cassert>
#include <cstdio>

namespace image {

std::string write_png(const std::string &path, int width, int height, const std::vector<std::uint8_t> &rgb) {
  assert(rgb.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), width * 3, nullptr) == 0) {
    std::string why = image.message;
    png_image_free(&image);
    std::remove(path.c_str());
    return why;
  }
  return "";
}

}  // namespace image
