/*
 * Recognises a file by its first bytes and reads a picture's declared size without decoding it.
 * declared_size() sets the format name as soon as a signature matches, before the size is known to
 * be good; kind_of() builds on that and tries the tape and sound signatures only when no picture
 * format matched. size_refusal() then holds a size against the decoder's pixel limit.
 */
#include "web/file_kinds.h"

#include <cstdio>
#include <cstring>

#include "image/decode.h"
#include "tap/records.h"

namespace web {

namespace {

// The bytes 01 02 give 258 here and 513 in le16().
unsigned be16(const std::uint8_t *p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
unsigned le16(const std::uint8_t *p) { return static_cast<unsigned>(p[1]) << 8 | p[0]; }
unsigned long be32(const std::uint8_t *p) { return static_cast<unsigned long>(be16(p)) << 16 | be16(p + 2); }
unsigned long le32(const std::uint8_t *p) { return static_cast<unsigned long>(le16(p + 2)) << 16 | le16(p); }

// A JPEG's size is in its first start-of-frame segment, after any number
// of others.
bool jpeg_size(const std::uint8_t *b, std::size_t n, long long &w, long long &h) {
  // Starts past the two bytes of the start-of-image marker.
  std::size_t i = 2;
  while (i + 4 <= n) {
    if (b[i] != 0xFF) return false;
    const std::uint8_t marker = b[i + 1];
    // A marker may be preceded by any number of FF fill bytes.
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    // Markers that stand alone, without a length.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    const std::size_t length = be16(b + i + 2);
    // C4, C8 and CC lie in the range but do not start a frame.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Marker, length and sample precision take five bytes; height and then width take two each.
      if (i + 9 > n) return false;
      h = be16(b + i + 5);
      w = be16(b + i + 7);
      return true;
    }
    if (length < 2) return false;
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 puts
    // the next marker at 20.
    i += 2 + length;
  }
  return false;
}

}  // namespace

std::string declared_size(const std::uint8_t *b, std::size_t n, long long &width, long long &height,
                          std::string &format) {
  width = height = 0;
  static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 24 && std::memcmp(b, png, 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0) {
    format = "PNG";
    width = static_cast<long long>(be32(b + 16));
    height = static_cast<long long>(be32(b + 20));
  } else if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
    format = "JPEG";
    if (!jpeg_size(b, n, width, height)) return "a JPEG file whose size cannot be read";
  } else if (n >= 10 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) {
    format = "GIF";
    width = le16(b + 6);
    height = le16(b + 8);
  } else if (n >= 30 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) {
    format = "WebP";
    if (std::memcmp(b + 12, "VP8 ", 4) == 0) {
      // The two bits above the 14 of the size are a scaling hint.
      width = le16(b + 26) & 0x3FFF;
      height = le16(b + 28) & 0x3FFF;
    } else if (std::memcmp(b + 12, "VP8L", 4) == 0) {
      const unsigned long bits = le32(b + 21);
      width = static_cast<long long>((bits & 0x3FFF) + 1);
      height = static_cast<long long>(((bits >> 14) & 0x3FFF) + 1);
    } else if (std::memcmp(b + 12, "VP8X", 4) == 0) {
      // Stored as 24 bits, less one: 7F 02 00 is 639, so the width is 640.
      width = static_cast<long long>((b[24] | b[25] << 8 | b[26] << 16) + 1);
      height = static_cast<long long>((b[27] | b[28] << 8 | b[29] << 16) + 1);
    } else {
      return "a WebP file of a kind that is not known";
    }
  } else if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
    format = "BMP";
    const unsigned long header = le32(b + 14);
    if (header == 12) {
      width = le16(b + 18);
      height = le16(b + 20);
    } else {
      // Signed, because a BMP stored from the top row down has a negative height.
      width = static_cast<std::int32_t>(le32(b + 18));
      height = static_cast<std::int32_t>(le32(b + 22));
    }
    if (width < 0) width = -width;
    if (height < 0) height = -height;
  } else {
    return "not a picture (PNG, JPEG, GIF, WebP or BMP), a TAP file or a sound file";
  }
  if (width <= 0 || height <= 0) return "a " + format + " file that declares no pixels";
  return "";
}

std::string kind_of(const std::uint8_t *b, std::size_t n) {
  long long w, h;
  std::string format;
  // A picture whose size cannot be read still has its format set, and so remains a picture.
  if (declared_size(b, n, w, h, format).empty() || !format.empty()) return "picture";
  if (n >= 1 && b[0] == tap::SYNC) return "tap";
  if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0) return "wav";
  if (n >= 4 && (std::memcmp(b, "fLaC", 4) == 0 || std::memcmp(b, "OggS", 4) == 0 || std::memcmp(b, "ID3", 3) == 0 ||
                 (b[0] == 0xFF && (b[1] & 0xE0) == 0xE0)))
    return "sound";
  return "";
}

std::string size_refusal(long long width, long long height) {
  // Dividing the limit avoids a product that could overflow; the height must be above zero.
  if (width > image::MAX_PIXELS / height) {
    char text[160];
    std::snprintf(text, sizeof text, "%lldx%lld pixels, more than the %lld million accepted", width, height,
                  image::MAX_PIXELS / 1000000);
    return text;
  }
  return "";
}

}  // namespace web
