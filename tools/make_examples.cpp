// Draws the example pictures and writes them, with a small BASIC program,
// as one TAP file: make_examples OUTPUT.tap
//
// Everything is drawn here from scratch and deterministically, so the file
// in examples/ can always be made again byte for byte.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tap/records.h"

namespace {

constexpr int WIDTH = 240;
constexpr int HEIGHT = 200;
constexpr int ROW_BYTES = 40;
constexpr int SCREEN = 0xA000;

using Bytes = std::vector<unsigned char>;

// A HIRES bitmap; bytes hold six pixels (bit 5 leftmost) with bit 6 set.
struct Bitmap {
  bool px[HEIGHT][WIDTH] = {};
};

Bytes pack(const Bitmap &bm, int first_column = 0) {
  Bytes area(ROW_BYTES * HEIGHT, 0x40);
  for (int y = 0; y < HEIGHT; ++y)
    for (int c = first_column; c < ROW_BYTES; ++c) {
      unsigned char b = 0x40;
      for (int bit = 0; bit < 6; ++bit)
        if (bm.px[y][c * 6 + bit]) b |= static_cast<unsigned char>(0x20 >> bit);
      area[y * ROW_BYTES + c] = b;
    }
  return area;
}

void line(Bitmap &bm, int x0, int y0, int x1, int y1) {
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
  for (;;) {
    if (x0 >= 0 && x0 < WIDTH && y0 >= 0 && y0 < HEIGHT) bm.px[y0][x0] = true;
    if (x0 == x1 && y0 == y1) return;
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

// A star of lines inside a frame.
Bytes line_art() {
  Bitmap bm;
  line(bm, 0, 0, WIDTH - 1, 0);
  line(bm, 0, HEIGHT - 1, WIDTH - 1, HEIGHT - 1);
  line(bm, 0, 0, 0, HEIGHT - 1);
  line(bm, WIDTH - 1, 0, WIDTH - 1, HEIGHT - 1);
  for (int i = 0; i < 24; ++i) {
    double a = i * 3.14159265358979 / 12;
    line(bm, 120, 100, 120 + static_cast<int>(90 * std::cos(a)), 100 + static_cast<int>(90 * std::sin(a)));
  }
  return pack(bm);
}

// A radial gradient in an ordered 4x4 dither.
Bytes dithered_gradient() {
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Bitmap bm;
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x) {
      double d = std::hypot(x - 120.0, (y - 100.0) * 1.2) / 156.0;
      int level = static_cast<int>(d * 17);
      bm.px[y][x] = level > bayer[y % 4][x % 4];
    }
  return pack(bm);
}

// Coloured bands: every line starts with a paper and an ink attribute, and
// a circle is drawn over them; then three text lines.
Bytes colour_with_text() {
  Bitmap bm;
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 12; x < WIDTH; ++x) {
      double r = std::hypot(x - 126.0, y - 100.0);
      bm.px[y][x] = r < 70 && (static_cast<int>(r) / 6) % 2 == 0;
    }
  Bytes area = pack(bm, 2);
  for (int y = 0; y < HEIGHT; ++y) {
    area[y * ROW_BYTES] = static_cast<unsigned char>(16 + (y / 25) % 8);     // paper
    area[y * ROW_BYTES + 1] = static_cast<unsigned char>(7 - (y / 25) % 8);  // ink
  }
  Bytes spare(40, 0x40);
  area.insert(area.end(), spare.begin(), spare.end());
  const std::string text[3] = {"KLIMP EXAMPLE: COLOUR BANDS AND TEXT", "THESE THREE LINES STAY UNCOMPRESSED",
                               "PRESS ANY KEY"};
  for (const std::string &t : text) {
    Bytes row(40, ' ');
    row[0] = 3;  // yellow ink
    for (size_t i = 0; i < t.size() && i + 2 < row.size(); ++i) row[i + 2] = static_cast<unsigned char>(t[i]);
    area.insert(area.end(), row.begin(), row.end());
  }
  return area;
}

// Concentric squares, with a diagonal band shown in inverse video (bit 7
// set): pixel bytes of both halves of the byte range.
Bytes inverse_band() {
  Bitmap bm;
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x) {
      int d = std::max(std::abs(x - 120), std::abs(y - 100));
      bm.px[y][x] = (d / 8) % 2 == 0;
    }
  Bytes area = pack(bm);
  for (int y = 0; y < HEIGHT; ++y)
    for (int c = 0; c < ROW_BYTES; ++c) {
      int diagonal = c * 5 - y;
      if (diagonal > -30 && diagonal < 30) area[y * ROW_BYTES + c] |= 0x80;
    }
  return area;
}

// Noise without two equal neighbours: nothing to gain.
Bytes noise() {
  Bytes area(ROW_BYTES * HEIGHT);
  std::uint32_t seed = 12345;
  unsigned char prev = 0;
  for (unsigned char &b : area) {
    do {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<unsigned char>(0x40 | ((seed >> 16) & 0x3F));
    } while (b == prev);
    prev = b;
  }
  return area;
}

// 10 PRINT "HELLO FROM KLIMP" as a tokenised BASIC program.
Bytes basic_program() {
  Bytes prog = {0x17, 0x05, 0x0A, 0x00, 0xBA, ' ', '"'};
  for (char c : std::string("HELLO FROM KLIMP")) prog.push_back(static_cast<unsigned char>(c));
  prog.insert(prog.end(), {'"', 0x00, 0x00, 0x00});
  return prog;
}

// The examples were first written with four 0x16 in each lead-in; the
// shipped file keeps them.
constexpr int EXAMPLE_SYNC = 4;

void record(Bytes &out, const std::string &name, int type, int start, const Bytes &data) {
  std::uint8_t header[tap::HEADER_SIZE];
  tap::make_header(header, start, start + static_cast<int>(data.size()) - 1, type, 0x00);
  const Bytes r = tap::record_bytes(header, name, data, EXAMPLE_SYNC);
  out.insert(out.end(), r.begin(), r.end());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.tap\n", argv[0]);
    return 1;
  }
  Bytes tap;
  record(tap, "HELLO", 0x00, 0x0501, basic_program());
  record(tap, "LINES", 0x80, SCREEN, line_art());
  record(tap, "GRADIENT", 0x80, SCREEN, dithered_gradient());
  record(tap, "COLOURS", 0x80, SCREEN, colour_with_text());
  record(tap, "INVERSE", 0x80, SCREEN, inverse_band());
  record(tap, "NOISE", 0x80, SCREEN, noise());
  FILE *f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(tap.data(), 1, tap.size(), f) != tap.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
