#include "picture/fit.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace picture {

namespace {

bool transposed(int orientation) { return orientation >= 5 && orientation <= 8; }

// Mitchell-Netravali with B = C = 1/3.
double mitchell(double x) {
  x = std::fabs(x);
  if (x < 1) return (7 * x * x * x - 12 * x * x + 16.0 / 3) / 6;
  if (x < 2) return (-7.0 / 3 * x * x * x + 12 * x * x - 20 * x + 32.0 / 3) / 6;
  return 0;
}

// The input positions and weights of each output position along one axis.
struct Tap {
  int index;
  float weight;
};
using Taps = std::vector<std::vector<Tap>>;

// Output i covers [from + i*step, from + (i+1)*step) of an axis of
// `length` input pixels.
Taps axis_taps(int length, double from, double extent, int outputs) {
  assert(length >= 1 && outputs >= 1 && extent > 0);
  Taps taps(static_cast<size_t>(outputs));
  const double step = extent / outputs;
  for (int i = 0; i < outputs; ++i) {
    std::vector<Tap> &t = taps[static_cast<size_t>(i)];
    double sum = 0;
    if (step >= 1) {
      // Area average: each input pixel weighs what it covers.
      const double a = from + i * step, b = a + step;
      for (int j = std::max(0, static_cast<int>(std::floor(a))); j < length && j < b; ++j) {
        const double w = std::min(b, j + 1.0) - std::max(a, static_cast<double>(j));
        if (w <= 0) continue;
        t.push_back({j, static_cast<float>(w)});
        sum += w;
      }
    } else {
      const double centre = from + (i + 0.5) * step - 0.5;
      const int first = static_cast<int>(std::floor(centre)) - 1;
      for (int j = first; j <= first + 3; ++j) {
        const double w = mitchell(j - centre);
        if (w == 0) continue;
        t.push_back({std::clamp(j, 0, length - 1), static_cast<float>(w)});
        sum += w;
      }
    }
    if (t.empty()) {  // a window reaching past the picture: its edge
      t.push_back({std::clamp(static_cast<int>(from + i * step), 0, length - 1), 1.0f});
      sum = 1;
    }
    for (Tap &tap : t) tap.weight = static_cast<float>(tap.weight / sum);
  }
  return taps;
}

// Where pixel (u, v) of a turned picture of `w` x `h` stored pixels lies
// in the stored one.
void stored_position(int orientation, int w, int h, int u, int v, int &x, int &y) {
  switch (orientation) {
    case 2: x = w - 1 - u, y = v; break;
    case 3: x = w - 1 - u, y = h - 1 - v; break;
    case 4: x = u, y = h - 1 - v; break;
    case 5: x = v, y = u; break;
    case 6: x = v, y = h - 1 - u; break;
    case 7: x = w - 1 - v, y = h - 1 - u; break;
    case 8: x = w - 1 - v, y = u; break;
    default: x = u, y = v; break;
  }
}

}  // namespace

int turned_width(const Raster &raster) { return transposed(raster.orientation) ? raster.height : raster.width; }
int turned_height(const Raster &raster) { return transposed(raster.orientation) ? raster.width : raster.height; }

Placement place(int width, int height, Shape shape) {
  assert(width >= 1 && height >= 1);
  Placement p;
  p.from_width = width;
  p.from_height = height;
  if (shape == Shape::stretch) return p;
  // Sizes in units of one screen line's height.
  const double screen_w = SCREEN_WIDTH * PIXEL_ASPECT, screen_h = SCREEN_HEIGHT;
  const double sx = screen_w / width, sy = screen_h / height;
  if (shape == Shape::fit) {
    const double s = std::min(sx, sy);
    p.width = std::clamp(static_cast<int>(std::lround(width * s / PIXEL_ASPECT)), 1, SCREEN_WIDTH);
    p.height = std::clamp(static_cast<int>(std::lround(height * s)), 1, SCREEN_HEIGHT);
    p.x = (SCREEN_WIDTH - p.width) / 2;
    p.y = (SCREEN_HEIGHT - p.height) / 2;
    return p;
  }
  const double s = std::max(sx, sy);
  p.from_width = std::min(static_cast<double>(width), screen_w / s);
  p.from_height = std::min(static_cast<double>(height), screen_h / s);
  p.from_x = (width - p.from_width) / 2;
  p.from_y = (height - p.from_height) / 2;
  return p;
}

Image resample(const Raster &raster, const Placement &where) {
  assert(raster.width >= 1 && raster.height >= 1);
  assert(raster.rgba.size() == static_cast<size_t>(raster.width) * static_cast<size_t>(raster.height) * 4);
  const int o = raster.orientation;
  const int w = raster.width, h = raster.height;
  // The window and the output grid in stored orientation.
  double wx = where.from_x, wy = where.from_y, ww = where.from_width, wh = where.from_height;
  int nx = where.width, ny = where.height;
  if (transposed(o)) {
    std::swap(wx, wy);
    std::swap(ww, wh);
    std::swap(nx, ny);
  }
  // A mirrored axis takes its window from the other end.
  const bool flip_x = o == 2 || o == 3 || o == 7 || o == 8;
  const bool flip_y = o == 3 || o == 4 || o == 6 || o == 7;
  if (flip_x) wx = w - wx - ww;
  if (flip_y) wy = h - wy - wh;
  const Taps tx = axis_taps(w, wx, ww, nx), ty = axis_taps(h, wy, wh, ny);

  // Along rows first, into the rows that the columns need.
  int row_first = h, row_last = -1;
  for (const auto &t : ty)
    for (const Tap &tap : t) row_first = std::min(row_first, tap.index), row_last = std::max(row_last, tap.index);
  const int rows = row_last - row_first + 1;
  Image across(nx, rows);
  std::vector<Rgb> line(static_cast<size_t>(w));
  for (int y = row_first; y <= row_last; ++y) {
    const std::uint8_t *src = &raster.rgba[static_cast<size_t>(y) * static_cast<size_t>(w) * 4];
    for (int x = 0; x < w; ++x) {
      // Over black in linear light: the colour times its alpha.
      const float a = src[x * 4 + 3] / 255.0f;
      line[static_cast<size_t>(x)] = {linear_of_code(src[x * 4]) * a, linear_of_code(src[x * 4 + 1]) * a,
                                      linear_of_code(src[x * 4 + 2]) * a};
    }
    for (int i = 0; i < nx; ++i) {
      Rgb s;
      for (const Tap &tap : tx[static_cast<size_t>(i)]) {
        const Rgb &p = line[static_cast<size_t>(tap.index)];
        s.r += tap.weight * p.r;
        s.g += tap.weight * p.g;
        s.b += tap.weight * p.b;
      }
      across.at(i, y - row_first) = s;
    }
  }
  Image grid(nx, ny);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      Rgb s;
      for (const Tap &tap : ty[static_cast<size_t>(j)]) {
        const Rgb &p = across.at(i, tap.index - row_first);
        s.r += tap.weight * p.r;
        s.g += tap.weight * p.g;
        s.b += tap.weight * p.b;
      }
      grid.at(i, j) = {std::clamp(s.r, 0.0f, 1.0f), std::clamp(s.g, 0.0f, 1.0f), std::clamp(s.b, 0.0f, 1.0f)};
    }

  Image out(SCREEN_WIDTH, SCREEN_HEIGHT);
  for (int v = 0; v < where.height; ++v)
    for (int u = 0; u < where.width; ++u) {
      int x, y;
      stored_position(o, nx, ny, u, v, x, y);
      out.at(where.x + u, where.y + v) = grid.at(x, y);
    }
  return out;
}

}  // namespace picture
