// Draws the project's own test pictures for klimp-pic, the logos, text and
// artwork of tests/pictures/README.md: make_test_pictures FOLDER
//
// Deterministic: the same PNG files every time. Edges are smoothed by
// drawing every pixel from 4 x 4 samples.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hires/font.h"
#include "guard/output_file.h"
#include "image/png_write.h"

namespace {

constexpr double PI = 3.14159265358979323846;

struct Colour {
  double r, g, b;  // 0-1, sRGB-encoded
};

Colour mix(const Colour &a, const Colour &b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

using Shader = std::function<Colour(double x, double y)>;

// Each pixel the mean of 4 x 4 samples of `shade` (x, y in pixels).
bool draw(const std::string &path, int width, int height, const Shader &shade) {
  std::vector<std::uint8_t> rgb(static_cast<size_t>(width * height * 3));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double s[3] = {0, 0, 0};
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const Colour c = shade(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
          s[0] += c.r, s[1] += c.g, s[2] += c.b;
        }
      for (int c = 0; c < 3; ++c)
        rgb[static_cast<size_t>((y * width + x) * 3 + c)] =
            static_cast<std::uint8_t>(std::lround(std::clamp(s[c] / 16, 0.0, 1.0) * 255));
    }
  // Through the guard, as the tools write: a name that is a device, a pipe
  // or a link is never removed or replaced.
  const std::string why = guard::write_file(path, [&](std::FILE *f) { return image::write_png(f, width, height, rgb); });
  if (!why.empty()) std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
  return why.empty();
}

// True where text drawn in the 6x8 font, `scale` pixels per font pixel,
// from (x0, y0), covers (x, y).
bool text_at(const std::string &text, double x0, double y0, double scale, double x, double y) {
  const int col = static_cast<int>(std::floor((x - x0) / (6 * scale)));
  const int row = static_cast<int>(std::floor((y - y0) / scale));
  if (x < x0 || y < y0 || col >= static_cast<int>(text.size()) || row >= 8) return false;
  const int px = static_cast<int>(std::floor((x - x0) / scale)) - col * 6;
  const std::uint8_t *g = hires::glyph(static_cast<unsigned char>(text[static_cast<size_t>(col)]));
  return (g[row] >> (5 - px)) & 1;
}

bool in_flower(double x, double y, double cx, double cy, double r) {
  const double a = std::atan2(y - cy, x - cx), d = std::hypot(x - cx, y - cy);
  const double k = std::fmod(a + 10 * PI + PI / 2, 2 * PI / 5) / (2 * PI / 5);
  const double edge = r * (0.45 + 0.55 * std::fabs(2 * k - 1));
  return d < edge;
}

const Colour WHITE{1, 1, 1}, BLACK{0, 0, 0};

// A logo: a ring in three colours and a name in heavy letters on white.
Colour logo(double x, double y) {
  const double d = std::hypot(x - 90, y - 120);
  if (d > 55 && d < 75) {
    const double a = std::atan2(y - 120, x - 90);
    return a < -1 ? Colour{0.85, 0.1, 0.1} : a < 1.2 ? Colour{0.1, 0.35, 0.8} : Colour{0.95, 0.75, 0.05};
  }
  if (d < 40) return Colour{0.1, 0.55, 0.25};
  if (text_at("KLIMP", 172, 96, 4.6, x, y)) return Colour{0.15, 0.15, 0.2};
  if (text_at("ORIC TOOLS", 178, 150, 2.2, x, y)) return Colour{0.5, 0.5, 0.55};
  return WHITE;
}

// A badge: a yellow five-petalled flower on a dark blue disc with a red
// band, on grey.
Colour badge(double x, double y) {
  const double d = std::hypot(x - 160, y - 120);
  if (y > 160 && y < 195 && x > 60 && x < 260) {
    if (text_at("FIRST PRIZE", 88, 169, 2.4, x, y)) return WHITE;
    return Colour{0.75, 0.08, 0.12};
  }
  if (d < 100) {
    if (in_flower(x, y, 160, 110, 70)) return Colour{1.0, 0.82, 0.1};
    return d > 92 ? Colour{0.9, 0.9, 0.95} : Colour{0.07, 0.12, 0.4};
  }
  return Colour{0.82, 0.82, 0.8};
}

// A page of text, dark on cream, with a heading.
Colour page(double x, double y) {
  static const char *lines[] = {"THE ORIC ATMOS HAS A 6502 AT ONE",  "MEGAHERTZ, 48K OF MEMORY AND A",
                                "HIRES SCREEN OF 240 BY 200 DOTS", "IN EIGHT COLOURS. EACH LINE",
                                "STARTS WHITE ON BLACK; SERIAL",   "ATTRIBUTES CHANGE INK AND PAPER.",
                                "PICTURES LOAD FROM TAPE AT ABOUT", "150 BYTES A SECOND."};
  if (text_at("A SHORT HISTORY", 30, 14, 3, x, y)) return Colour{0.55, 0.1, 0.1};
  for (int i = 0; i < 8; ++i)
    if (text_at(lines[i], 18, 52 + i * 22, 1.5, x, y)) return Colour{0.1, 0.1, 0.12};
  if (y > 44 && y < 46 && x > 18 && x < 302) return Colour{0.55, 0.1, 0.1};
  return Colour{0.97, 0.94, 0.85};
}

// A poster: coloured title over a gradient, a line of small print.
Colour poster(double x, double y) {
  if (text_at("GAME", 40, 30, 8, x, y)) return mix(Colour{1, 0.9, 0.2}, Colour{1, 0.3, 0.1}, (y - 30) / 64);
  if (text_at("OVER", 40, 110, 8, x, y)) return mix(Colour{0.3, 1, 0.9}, Colour{0.2, 0.4, 1}, (y - 110) / 64);
  if (text_at("PRESS ANY KEY TO PLAY AGAIN", 24, 205, 1.6, x, y)) return WHITE;
  return mix(Colour{0.25, 0.05, 0.35}, Colour{0.02, 0.02, 0.1}, y / 240);
}

// A sunset: sky from orange to violet, a sun, hills and its reflection.
Colour sunset(double x, double y) {
  auto sky = [](double x, double y) {
    const double t = std::clamp(y / 150, 0.0, 1.0);
    Colour c = mix(Colour{0.25, 0.15, 0.45}, Colour{1.0, 0.55, 0.2}, t);
    if (std::hypot(x - 200, y - 120) < 28) c = Colour{1.0, 0.92, 0.6};
    return c;
  };
  const double hill = 150 + 18 * std::sin(x / 37) + 9 * std::sin(x / 11 + 1);
  if (y < 150) return sky(x, y);
  if (y < hill && y < 175) return Colour{0.12, 0.07, 0.18};
  if (y < 175) {
    // Water: the sky upside down, darker, with ripples.
    const double ripple = 3 * std::sin(y * 1.3 + x * 0.05);
    return mix(sky(x + ripple, 300 - y), BLACK, 0.35);
  }
  return mix(Colour{0.2, 0.12, 0.1}, Colour{0.35, 0.25, 0.15}, (y - 175) / 65);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  ok = draw(dir + "/logo.png", 320, 240, logo) && ok;
  ok = draw(dir + "/badge.png", 320, 240, badge) && ok;
  ok = draw(dir + "/page.png", 320, 240, page) && ok;
  ok = draw(dir + "/poster.png", 320, 240, poster) && ok;
  ok = draw(dir + "/sunset.png", 320, 240, sunset) && ok;
  return ok ? 0 : 1;
}
