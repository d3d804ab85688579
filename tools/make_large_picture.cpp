// Draws a large test picture for tools/pic-memory.sh:
//   make_large_picture WIDTH HEIGHT baseline|progressive|png FILE
//
// Smooth colour gradients with rings and a fine checker where they cross,
// so that the picture neither compresses to nothing nor is pure noise.
// Rows are made and written one at a time, so that drawing a 100-megapixel
// picture takes no more memory than one row, except a progressive JPEG,
// whose encoder keeps every coefficient. Deterministic.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// After <cstdio>: jpeglib.h needs FILE and size_t.
#include <jpeglib.h>
#include <png.h>

namespace {

void draw_row(int width, int height, int y, std::vector<std::uint8_t> &rgb) {
  const double v = static_cast<double>(y) / height;
  for (int x = 0; x < width; ++x) {
    const double u = static_cast<double>(x) / width;
    const double d = std::hypot(u - 0.5, (v - 0.5) * height / width);
    const double ring = 0.5 + 0.5 * std::cos(d * 60);
    const bool check = ((x / 3) + (y / 3)) % 2 == 0 && ring > 0.9;
    const double r = u * 0.8 + ring * 0.2, g = v * 0.7 + 0.3 * (1 - ring), b = check ? 1.0 : 0.5 * (1 - u) * v + 0.2;
    rgb[static_cast<std::size_t>(x) * 3] = static_cast<std::uint8_t>(std::lround(std::fmin(r, 1.0) * 255));
    rgb[static_cast<std::size_t>(x) * 3 + 1] = static_cast<std::uint8_t>(std::lround(std::fmin(g, 1.0) * 255));
    rgb[static_cast<std::size_t>(x) * 3 + 2] = static_cast<std::uint8_t>(std::lround(std::fmin(b, 1.0) * 255));
  }
}

bool write_jpeg(std::FILE *out, int width, int height, bool progressive) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);  // its errors end the tool, with libjpeg's message
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    draw_row(width, height, static_cast<int>(cinfo.next_scanline), row);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

bool write_png(std::FILE *out, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    draw_row(width, height, y, row);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_large_picture WIDTH HEIGHT baseline|progressive|png FILE\n");
    return 2;
  }
  const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  const std::string kind = argv[3];
  if (width < 1 || height < 1 || (kind != "baseline" && kind != "progressive" && kind != "png")) {
    std::fprintf(stderr, "make_large_picture: bad size or kind\n");
    return 2;
  }
  std::FILE *out = std::fopen(argv[4], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "make_large_picture: %s: %s\n", argv[4], std::strerror(errno));
    return 1;
  }
  const bool written = kind == "png" ? write_png(out, width, height) : write_jpeg(out, width, height, kind == "progressive");
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "make_large_picture: %s: cannot write it\n", argv[4]);
    std::remove(argv[4]);
    return 1;
  }
  return 0;
}
