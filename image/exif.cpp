/*
 * Walks the first directory of a TIFF block for one tag and returns its value, or 1 for whatever
 * cannot be used. The first two bytes fix the byte order of all later reads. The reads check no
 * bounds themselves, so each relies on an earlier test of the size or of has().
 */
#include "image/exif.h"

namespace image {

namespace {

constexpr int ORIENTATION_TAG = 0x0112;
constexpr int TYPE_SHORT = 3;
constexpr std::size_t ENTRY_SIZE = 12;

struct Reader {
  const std::uint8_t *p;
  std::size_t size;
  bool little;
  // Subtracting, and only after the first test, avoids a sum that could wrap: with size 20, at 16
  // and n 12 it asks 12 <= 4, false.
  bool has(std::size_t at, std::size_t n) const { return at <= size && n <= size - at; }
  unsigned u16(std::size_t at) const {
    return little ? p[at] | (p[at + 1] << 8) : (p[at] << 8) | p[at + 1];
  }
  unsigned long u32(std::size_t at) const {
    const unsigned long a = p[at], b = p[at + 1], c = p[at + 2], d = p[at + 3];
    return little ? a | (b << 8) | (c << 16) | (d << 24) : (a << 24) | (b << 16) | (c << 8) | d;
  }
};

}  // namespace

int exif_orientation(const std::uint8_t *tiff, std::size_t size) {
  if (tiff == nullptr || size < 8) return 1;
  Reader r{tiff, size, false};
  if (tiff[0] == 'I' && tiff[1] == 'I') r.little = true;
  else if (!(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  if (r.u16(2) != 42) return 1;
  const unsigned long ifd = r.u32(4);
  if (!r.has(ifd, 2)) return 1;
  const unsigned count = r.u16(ifd);
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t at = ifd + 2 + i * ENTRY_SIZE;
    if (!r.has(at, ENTRY_SIZE)) return 1;
    if (r.u16(at) != ORIENTATION_TAG) continue;
    if (r.u16(at + 2) != TYPE_SHORT || r.u32(at + 4) != 1) return 1;
    const unsigned value = r.u16(at + 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

}  // namespace image
