// PNG and JPEG files as bytes, made here with libpng and libjpeg (or by
// hand, for headers no library writes), for the tests of klimp-pic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace picfiles {

using Bytes = std::vector<std::uint8_t>;

// 8-bit RGBA pixels, row by row.
struct Pixels {
  int width = 0, height = 0;
  Bytes rgba;
};

// A picture of one colour.
Pixels filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);

enum class PngKind { rgb, rgba, grey, grey_alpha, palette, palette_trns, rgb16 };

// `p` written as a PNG of that kind (grey kinds take the green channel,
// palette kinds need at most 256 colours); optionally interlaced, with a
// gAMA chunk when `gamma` is above 0.
Bytes png(const Pixels &p, PngKind kind = PngKind::rgb, bool interlaced = false, double gamma = 0);

// An 8x8 palette PNG of two colours whose pixels also use index 7, beyond
// the palette: damaged, though every chunk is sound.
Bytes png_index_beyond_palette();

// A PNG made of its signature and an IHDR chunk alone (correct CRC),
// optionally declaring Adam7 interlacing.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, bool interlaced = false);

// `p` written as a baseline JPEG (quality 95), with an APP1 EXIF block
// holding `orientation` when it is 1-8 (big- or little-endian TIFF), and as
// grey when `grey`.
Bytes jpeg(const Pixels &p, int orientation = 0, bool little_endian = false, bool grey = false);

// A small progressive JPEG whose frame header has been made to declare
// `width` x `height`: libjpeg sizes its buffers by that before it reads a
// scan.
Bytes progressive_jpeg_declaring(std::uint16_t width, std::uint16_t height);

}  // namespace picfiles
