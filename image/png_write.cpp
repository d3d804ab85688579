#include "image/png_write.h"

#include <png.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

namespace image {

namespace {

// A picture of at most 256 colours as a palette and one index a pixel;
// false, with `indices` partly made, when it has more.
bool to_palette(std::span<const std::uint8_t> rgb, std::vector<std::uint8_t> &indices,
                std::vector<std::uint8_t> &palette) {
  indices.resize(rgb.size() / 3);
  palette.clear();
  std::uint32_t last = 0xFFFFFFFF;
  std::uint8_t last_index = 0;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::uint8_t *p = &rgb[i * 3];
    const std::uint32_t key = static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
    if (key != last) {
      std::size_t k = 0;
      while (k < palette.size() && (palette[k] != p[0] || palette[k + 1] != p[1] || palette[k + 2] != p[2])) k += 3;
      if (k == palette.size()) {
        if (palette.size() == 256 * 3) return false;
        palette.insert(palette.end(), p, p + 3);
      }
      last = key;
      last_index = static_cast<std::uint8_t>(k / 3);
    }
    indices[i] = last_index;
  }
  return true;
}

}  // namespace

std::string write_png(std::FILE *out, int width, int height, std::span<const std::uint8_t> rgb) {
  assert(rgb.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  // A screen's few colours compress well whatever the effort; speed wins.
  image.flags = PNG_IMAGE_FLAG_FAST;
  // With few colours (a screen has at most eight), a palette: the same
  // pixels in a few bits each, and far less to compress, which is most of
  // the time a picture takes.
  std::vector<std::uint8_t> indices, palette;
  const bool mapped = to_palette(rgb, indices, palette);
  const void *pixels = rgb.data();
  int stride = width * 3;
  const void *colormap = nullptr;
  image.format = PNG_FORMAT_RGB;
  if (mapped) {
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = static_cast<png_uint_32>(palette.size() / 3);
    pixels = indices.data();
    stride = width;
    colormap = palette.data();
  }
  errno = 0;
  if (png_image_write_to_stdio(&image, out, 0, pixels, stride, colormap) == 0) {
    // A failed write says why (a full disk, the file-size limit), which
    // libpng's own "Write Error" does not.
    std::string why = std::ferror(out) && errno != 0 ? std::strerror(errno) : image.message;
    png_image_free(&image);
    return why;
  }
  if (std::fflush(out) != 0 || std::ferror(out)) return std::strerror(errno);
  return "";
}

}  // namespace image
