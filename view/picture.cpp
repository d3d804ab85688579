#include "view/picture.h"

#include <png.h>

#include "view/font.h"

namespace view {

namespace {

constexpr int HIRES_BASE = 0xA000;
constexpr int TEXT_BASE = 0xBF68;
constexpr int BYTES_PER_LINE = 40;

// Black, red, green, yellow, blue, magenta, cyan, white.
constexpr std::uint8_t palette[8][3] = {
    {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

// The colours every line starts with.
struct Line {
  int ink = 7;
  int paper = 0;
};

bool attribute(std::uint8_t b) { return (b & 0x60) == 0; }

// One cell of six pixels: `pixels` (bit 5 leftmost) in ink over paper, or,
// for a serial attribute, its effect and then six pixels of paper.
void draw_cell(Line &line, std::uint8_t b, int pixels, std::uint8_t *out) {
  if (attribute(b)) {
    const int v = b & 0x1F;
    if (v < 8) line.ink = v;
    else if (v >= 16 && v < 24) line.paper = v - 16;
    pixels = 0;
  }
  const int invert = (b & 0x80) ? 7 : 0;
  for (int k = 0; k < 6; ++k) {
    const int colour = ((pixels & (0x20 >> k)) ? line.ink : line.paper) ^ invert;
    for (int c = 0; c < 3; ++c) *out++ = palette[colour][c];
  }
}

}  // namespace

Picture render(const std::vector<std::uint8_t> &memory, bool text_lines) {
  Picture p;
  p.height = HIRES_LINES + (text_lines ? TEXT_LINES_HEIGHT : 0);
  p.rgb.assign(static_cast<size_t>(p.width * p.height * 3), 0);
  const size_t row_size = static_cast<size_t>(p.width * 3);
  for (int y = 0; y < HIRES_LINES; ++y) {
    Line line;
    std::uint8_t *out = &p.rgb[static_cast<size_t>(y) * row_size];
    for (int col = 0; col < BYTES_PER_LINE; ++col, out += 18) {
      const std::uint8_t b = memory[static_cast<size_t>(HIRES_BASE + y * BYTES_PER_LINE + col)];
      draw_cell(line, b, b & 0x3F, out);
    }
  }
  if (!text_lines) return p;
  for (int y = 0; y < TEXT_LINES_HEIGHT; ++y) {
    Line line;
    std::uint8_t *out = &p.rgb[static_cast<size_t>(HIRES_LINES + y) * row_size];
    for (int col = 0; col < BYTES_PER_LINE; ++col, out += 18) {
      const std::uint8_t b = memory[static_cast<size_t>(TEXT_BASE + (y / 8) * BYTES_PER_LINE + col)];
      draw_cell(line, b, glyph(b)[y % 8], out);
    }
  }
  return p;
}

std::string write_png(const std::string &path, const Picture &picture) {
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
