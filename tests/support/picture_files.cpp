/*
 * Builds picture files in memory as byte vectors, so that nothing touches the disk. Most start
 * from a Pixels value: png() turns its RGBA bytes into the samples or palette indices of the
 * wanted kind, and encode_jpeg() feeds it to libjpeg one row at a time. The PNG writers hand
 * libpng a pointer to the result, which append() grows as chunks come out. The damaged or
 * header-only files are made by giving libpng a bad index, by laying out bytes by hand, or by
 * patching a finished JPEG.
 */
#include "tests/support/picture_files.h"

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace picfiles {

// Adds width * height groups of four bytes, so rgba has the length the writers index into; a zero
// side gives an empty vector.
Pixels filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Pixels p{width, height, {}};
  for (int i = 0; i < width * height; ++i) p.rgba.insert(p.rgba.end(), {r, g, b, a});
  return p;
}

namespace {

// The io pointer is the address of the caller's `out`, given to png_set_write_fn, so that vector
// must outlive the png struct.
void append(png_structp png, png_bytep data, png_size_t n) {
  auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// Memory needs no flushing, but the function must be given: with a null one libpng falls back to
// its own flush, which takes the io pointer for a FILE.
void no_flush(png_structp) {}

// The tests only write what libpng accepts: an error here is a broken test.
[[noreturn]] void png_throw(png_structp, png_const_charp message) {
  // libpng does not expect its error function to return, and no setjmp is set up here, so the
  // process ends.
  std::fprintf(stderr, "libpng: %s\n", message);
  std::abort();
}

}  // namespace

Bytes png(const Pixels &p, PngKind kind, bool interlaced, double gamma) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_throw, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append, no_flush);
  // These defaults stand for PngKind::rgb; the switch changes just what differs, and the sizes and
  // offsets below are worked out from depth and channels.
  int type = PNG_COLOR_TYPE_RGB, depth = 8, channels = 3;
  switch (kind) {
    case PngKind::rgba: type = PNG_COLOR_TYPE_RGB_ALPHA, channels = 4; break;
    case PngKind::grey: type = PNG_COLOR_TYPE_GRAY, channels = 1; break;
    case PngKind::grey_alpha: type = PNG_COLOR_TYPE_GRAY_ALPHA, channels = 2; break;
    case PngKind::palette:
    case PngKind::palette_trns: type = PNG_COLOR_TYPE_PALETTE, channels = 1; break;
    case PngKind::rgb16: depth = 16, channels = 3; break;
    default: break;
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), depth, type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Palette: the colours in order of first use.
  std::map<std::uint32_t, int> index;
  std::vector<png_color> colours;
  std::vector<png_byte> alphas;
  // Alpha is part of the key, so one colour with two alphas takes two entries, even for the
  // palette kind, which writes no tRNS. Pixels red, blue, red give entries 0 and 1 and the indices
  // 0, 1, 0. The colours and alphas grow together, so an index means the same entry in both.
  if (type == PNG_COLOR_TYPE_PALETTE) {
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
      const std::uint32_t key = (p.rgba[i] << 24) | (p.rgba[i + 1] << 16) | (p.rgba[i + 2] << 8) | p.rgba[i + 3];
      if (index.count(key)) continue;
      index[key] = static_cast<int>(colours.size());
      colours.push_back({p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]});
      alphas.push_back(p.rgba[i + 3]);
    }
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    if (kind == PngKind::palette_trns) png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  }
  // Optional chunks have to be set before png_write_info, which writes them out ahead of the
  // pixels.
  if (gamma > 0) png_set_gAMA(png, info, gamma);
  png_write_info(png, info);
  if (interlaced) png_set_interlace_handling(png);
  // Bytes per sample: 2 for rgb16, otherwise 1. A pixel then takes channels * bytes, so pixel 2 of
  // an rgb16 row starts at byte 2 * 3 * 2 = 12.
  const int bytes = depth / 8;
  std::vector<Bytes> rows(static_cast<size_t>(p.height), Bytes(static_cast<size_t>(p.width * channels * bytes)));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t *s = &p.rgba[static_cast<size_t>((y * p.width + x) * 4)];
      std::uint8_t *d = &rows[static_cast<size_t>(y)][static_cast<size_t>(x * channels * bytes)];
      if (type == PNG_COLOR_TYPE_PALETTE) {
        // The key must be packed exactly as when the palette was built; a key not found would
        // silently be added to the map as index 0.
        d[0] = static_cast<std::uint8_t>(index[(s[0] << 24) | (s[1] << 16) | (s[2] << 8) | s[3]]);
        continue;
      }
      const std::uint8_t v[4] = {s[0], s[1], s[2], s[3]};
      // Green stands for grey, with alpha behind it, so one channel takes the first byte and two
      // channels take both.
      const std::uint8_t grey[2] = {s[1], s[3]};
      const std::uint8_t *from = channels <= 2 ? grey : v;
      // At 16 bits the same byte goes into both halves of the sample: 0xAB becomes 0xABAB, and 255
      // becomes the full 65535. This also makes byte order irrelevant.
      for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bytes; ++k) d[c * bytes + k] = from[c];
    }
  // The pointers lead into `rows`, which must not change size from here on. libpng gets the whole
  // picture at once because interlacing goes over it in several passes.
  std::vector<png_bytep> pointers;
  for (Bytes &r : rows) pointers.push_back(r.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes png_index_beyond_palette() {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_throw, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append, no_flush);
  png_set_IHDR(png, info, 8, 8, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  const png_color colours[2] = {{255, 0, 0}, {0, 0, 255}};
  png_set_PLTE(png, info, colours, 2);
  // libpng would refuse to write the fault otherwise.
  png_set_check_for_invalid_index(png, -1);
  png_write_info(png, info);
  // The diagonal gets the index outside the palette and the rest alternates between the two
  // colours: row 0 is 7 1 0 1 0 1 0 1. Each row therefore holds exactly one bad pixel.
  for (int y = 0; y < 8; ++y) {
    png_byte row[8];
    for (int x = 0; x < 8; ++x) row[x] = static_cast<png_byte>(x == y ? 7 : (x + y) % 2);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes png_header_only(std::uint32_t width, std::uint32_t height, bool interlaced) {
  // The signature, then the chunk length 13: two 4-byte sizes and five single bytes. The chunk's
  // type is not counted in it.
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  Bytes chunk = {'I', 'H', 'D', 'R'};
  // PNG numbers are big-endian: a width of 300 becomes 0, 0, 1, 44.
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(v >> shift));
  // Bit depth 8, colour type 2 (RGB), compression and filter method 0, then the interlace method,
  // 1 being Adam7.
  chunk.insert(chunk.end(), {8, 2, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
  // The checksum covers the type and the data but not the length, which is why `chunk` starts at
  // "IHDR" and the length is already in `out`.
  const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data(), static_cast<uInt>(chunk.size()));
  out.insert(out.end(), chunk.begin(), chunk.end());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
  return out;
}

namespace {

// An EXIF block: "Exif\0\0", a TIFF header and one directory with the
// orientation tag.
Bytes exif(int orientation, bool little) {
  Bytes b;
  for (char c : std::string("Exif")) b.push_back(static_cast<std::uint8_t>(c));
  b.push_back(0);
  b.push_back(0);
  // Writes in the order the TIFF header announces: 42 becomes 2A 00 in a little-endian block and
  // 00 2A in a big-endian one.
  auto u16 = [&](unsigned v) {
    const std::uint8_t hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
    b.push_back(little ? lo : hi);
    b.push_back(little ? hi : lo);
  };
  // Both the halves and the bytes inside them swap, so 8 becomes 08 00 00 00 or 00 00 00 08.
  auto u32 = [&](unsigned long v) {
    const unsigned hi = static_cast<unsigned>(v >> 16), lo = static_cast<unsigned>(v & 0xFFFF);
    u16(little ? lo : hi);
    u16(little ? hi : lo);
  };
  b.push_back(little ? 'I' : 'M');
  b.push_back(little ? 'I' : 'M');
  u16(42);
  u32(8);  // the directory right after the header
  u16(2);  // two entries: a resolution unit first, then the orientation
  // An entry is 12 bytes: tag, type 3 (a 16-bit value), count 1 and a 4-byte value field. A 16-bit
  // value sits at the front of that field in either byte order, hence u16 and a zero filler; a u32
  // would put it in the wrong half when big-endian.
  u16(0x0128), u16(3), u32(1), u16(2), u16(0);
  u16(0x0112), u16(3), u32(1), u16(static_cast<unsigned>(orientation)), u16(0);
  // Offset of the next directory; 0 ends the list.
  u32(0);
  return b;
}

// jpeg(), and progressive when asked.
Bytes encode_jpeg(const Pixels &p, int orientation, bool little_endian, bool grey, bool progressive) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  // libjpeg allocates the buffer itself; it belongs to this function, which frees it after
  // copying.
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(p.width);
  cinfo.image_height = static_cast<JDIMENSION>(p.height);
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  // Must follow jpeg_set_defaults, which would reset the scan script set here.
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // Markers may be written only between jpeg_start_compress and the first scanline. Any value
  // outside 1 to 8, such as the default 0, leaves the EXIF block out.
  if (orientation >= 1 && orientation <= 8) {
    const Bytes block = exif(orientation, little_endian);
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, block.data(), static_cast<unsigned>(block.size()));
  }
  Bytes row(static_cast<size_t>(p.width * 3));
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < 3; ++c) row[static_cast<size_t>(x * 3 + c)] = p.rgba[static_cast<size_t>((y * p.width + x) * 4 + (grey ? 1 : c))];
    // Grey rows were filled with green three times per pixel; this packs them to one byte per
    // pixel. Working in place is fine because the read position x * 3 is never behind the write
    // position x.
    if (grey)
      for (int x = 0; x < p.width; ++x) row[static_cast<size_t>(x)] = row[static_cast<size_t>(x * 3)];
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The pointer and size are final only after jpeg_finish_compress, which hands over the last of
  // the data.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

}  // namespace

Bytes jpeg(const Pixels &p, int orientation, bool little_endian, bool grey) {
  return encode_jpeg(p, orientation, little_endian, grey, false);
}

Bytes progressive_jpeg_declaring(std::uint16_t width, std::uint16_t height) {
  Bytes out = encode_jpeg(filled(16, 16, 10, 200, 30), 0, false, false, true);
  // SOF2: marker, length (2), precision (1), height (2), width (2).
  for (size_t i = 0; i + 8 < out.size(); ++i)
    if (out[i] == 0xFF && out[i + 1] == 0xC2) {
      // The offsets count from the 0xFF of the marker, and sizes are big-endian: height 600 is
      // 0x0258, so 0x02 and 0x58. The scans still hold a 16x16 picture.
      out[i + 5] = static_cast<std::uint8_t>(height >> 8), out[i + 6] = static_cast<std::uint8_t>(height);
      out[i + 7] = static_cast<std::uint8_t>(width >> 8), out[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  return out;
}

}  // namespace picfiles
