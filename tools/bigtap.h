// Synthetic tape contents for scale tests and benchmarks: HIRES screens of
// several kinds, BASIC and machine-code records, garbage between records.
// Everything follows from a seed through the shared generator (tools/rng.h),
// never through the standard library's distributions, so that one seed
// gives the same bytes with every compiler. Records are framed by the TAP
// layer, with lead-ins of several lengths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tap/records.h"
#include "tools/rng.h"

namespace bigtap {

using Bytes = std::vector<unsigned char>;

constexpr int AREA_END = 0xBF3F;    // last byte of the HIRES picture
constexpr int TEXT_END = 0xBFDF;    // last byte of the bottom text lines
constexpr int ROW_BYTES = 40;

enum Kind { BLANK, STRIPES, LINES, DITHER, ATTRIBUTES, NOISE, ALL_VALUES, KIND_COUNT };

inline const char *kind_name(int kind) {
  static const char *const names[KIND_COUNT] = {"blank", "stripes", "lines", "dither", "attributes", "noise",
                                                 "all-values"};
  return names[kind];
}

// A picture byte: six pixels with bit 6 set.
inline unsigned char pixels(int bits) { return static_cast<unsigned char>(0x40 | (bits & 0x3F)); }

// The bytes of the picture from `start` to #BF3F; row and column follow the
// Oric's layout, 40 bytes a row from #A000.
inline Bytes draw_area(int kind, int start, seeded::Rng &rng) {
  Bytes area(static_cast<size_t>(AREA_END + 1 - start));
  int phase = rng.below(256);
  for (size_t i = 0; i < area.size(); ++i) {
    int addr = start + static_cast<int>(i);
    int off = addr - 0xA000;
    int row = off < 0 ? 0 : off / ROW_BYTES;
    int col = off < 0 ? 0 : off % ROW_BYTES;
    unsigned char b = 0x40;
    switch (kind) {
      case BLANK:
        b = 0x40;
        break;
      case STRIPES:
        b = ((row + phase) / 4) % 2 ? pixels(0x3F) : pixels(0);
        break;
      case LINES: {
        // Diagonals and a frame, drawn per byte.
        int x = col * 6;
        int bits = 0;
        for (int bit = 0; bit < 6; ++bit) {
          int px = x + bit;
          bool on = row == 0 || row == 199 || px == 0 || px == 239 || (px + row + phase) % 61 == 0 ||
                    (px - row + 1000 + phase) % 47 == 0;
          if (on) bits |= 0x20 >> bit;
        }
        b = pixels(bits);
        break;
      }
      case DITHER: {
        static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        int level = ((col * 6 + row + phase) % 240) * 17 / 240;
        int bits = 0;
        for (int bit = 0; bit < 6; ++bit)
          if (level > bayer[row % 4][(col * 6 + bit) % 4]) bits |= 0x20 >> bit;
        b = pixels(bits);
        break;
      }
      case ATTRIBUTES:
        // Paper and ink attributes at the start of each row, bands after.
        if (col == 0)
          b = static_cast<unsigned char>(16 + (row / 25 + phase) % 8);
        else if (col == 1)
          b = static_cast<unsigned char>((row / 25 + phase) % 8);
        else
          b = (col / 5 + row / 10) % 2 ? pixels(0x2A) : pixels(0x15);
        break;
      case NOISE:
        b = pixels(static_cast<int>(rng.next()));
        break;
      case ALL_VALUES:
        b = static_cast<unsigned char>(rng.next());
        break;
    }
    area[i] = b;
  }
  return area;
}

// One TAP record behind a lead-in of `sync` bytes 0x16.
inline void put_record(Bytes &out, int sync, int type, int autorun, int start, int end, const std::string &name,
                       const Bytes &data) {
  std::uint8_t header[tap::HEADER_SIZE];
  tap::make_header(header, start, end, type, autorun);
  const Bytes record = tap::record_bytes(header, name, data, sync);
  out.insert(out.end(), record.begin(), record.end());
}

inline std::string random_name(seeded::Rng &rng) {
  std::string n;
  int len = rng.between(0, 16);
  for (int i = 0; i < len; ++i) n.push_back(static_cast<char>('A' + rng.below(26)));
  return n;
}

inline Bytes random_bytes(seeded::Rng &rng, int count, bool avoid_sync) {
  Bytes b(static_cast<size_t>(count));
  for (unsigned char &x : b) {
    do x = static_cast<unsigned char>(rng.next());
    while (avoid_sync && x == 0x16);
  }
  return b;
}

struct Counts {
  long screens = 0;
  long others = 0;
  long picture_bytes = 0;
};

// Appends one screen record of a random kind and shape.
inline void put_screen(Bytes &tap, seeded::Rng &rng, Counts &counts) {
  int kind = rng.below(KIND_COUNT);
  int shape = rng.below(10);
  int start = 0xA000;
  if (shape == 0) start = 0x9FFF;
  if (shape == 1) start = 0xA000 + 2 * rng.between(0, 200) + 1;  // odd
  if (shape == 2) start = rng.between(0xBC00, AREA_END);           // small areas, some too late to gain
  int end = AREA_END;
  int tail = rng.below(4);
  if (tail == 1) end = TEXT_END;
  if (tail == 2) end = rng.between(AREA_END, TEXT_END);
  Bytes data = draw_area(kind, start, rng);
  counts.picture_bytes += static_cast<long>(data.size());
  // Spare line and text lines: blanks and a few letters.
  for (int a = AREA_END + 1; a <= end; ++a)
    data.push_back(a < 0xBF68 ? 0x40 : static_cast<unsigned char>(rng.below(3) ? ' ' : 'A' + rng.below(26)));
  put_record(tap, rng.between(1, 8), 0x80, rng.below(2) ? 0xC7 : 0x00, start, end, random_name(rng), data);
  ++counts.screens;
}

// Appends a record that is no screen: BASIC, machine code, or a block that
// starts in the HIRES area and ends before the picture does.
inline void put_other(Bytes &tap, seeded::Rng &rng, Counts &counts) {
  int which = rng.below(3);
  int size = rng.between(1, 4000);
  int start = which == 0 ? 0x0501 : which == 1 ? rng.between(0x0400, 0x9000) : 0xA000;
  if (which == 2) size = rng.between(1, 0x1F00);
  Bytes data = random_bytes(rng, size, false);
  put_record(tap, rng.between(1, 8), which == 0 ? 0x00 : 0x80, which == 1 ? 0xC7 : 0x00, start, start + size - 1,
             random_name(rng), data);
  ++counts.others;
}

// Appends records until `tap` holds at least `bytes` bytes; about one
// record in four is no screen, and up to 64 bytes of garbage (never a lead-in)
// lie between records.
inline Counts fill(Bytes &tap, seeded::Rng &rng, long bytes) {
  Counts counts;
  while (static_cast<long>(tap.size()) < bytes) {
    if (rng.below(4) == 0)
      put_other(tap, rng, counts);
    else
      put_screen(tap, rng, counts);
    Bytes garbage = random_bytes(rng, rng.below(3) ? 0 : rng.between(1, 64), true);
    tap.insert(tap.end(), garbage.begin(), garbage.end());
  }
  return counts;
}

}  // namespace bigtap
