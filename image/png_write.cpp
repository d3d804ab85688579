#include "image/png_write.h"

#include <png.h>

#include <cassert>
#include <cerrno>
#include <cstring>

namespace image {

std::string write_png(std::FILE *out, int width, int height, std::span<const std::uint8_t> rgb) {
  assert(rgb.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  // A screen's few colours compress well whatever the effort; speed wins.
  image.flags = PNG_IMAGE_FLAG_FAST;
  errno = 0;
  if (png_image_write_to_stdio(&image, out, 0, rgb.data(), width * 3, nullptr) == 0) {
    // A failed write says why (a full disk, the file-size limit), which
    // libpng's own "Write Error" does not.
    std::string why = std::ferror(out) && errno != 0 ? std::strerror(errno) : image.message;
    png_image_free(&image);
    return why;
  }
  if (std::fflush(out) != 0 || std::ferror(out)) return std::strerror(errno);
  return "";
}

std::string write_png(const std::string &path, int width, int height, std::span<const std::uint8_t> rgb) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return std::strerror(errno);
  std::string why = write_png(f, width, height, rgb);
  if (std::fclose(f) != 0 && why.empty()) why = std::strerror(errno);
  if (!why.empty()) std::remove(path.c_str());
  return why;
}

}  // namespace image
