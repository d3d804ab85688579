#include "picture/fit.h"

#include <algorithm>
#include <array>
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

namespace {

// Where the window and the output grid lie in stored orientation.
struct StoredWindow {
  double x, y, width, height;
  int nx, ny;
};

StoredWindow stored_window(int w, int h, int o, const Placement &where) {
  StoredWindow s{where.from_x, where.from_y, where.from_width, where.from_height, where.width, where.height};
  if (transposed(o)) {
    std::swap(s.x, s.y);
    std::swap(s.width, s.height);
    std::swap(s.nx, s.ny);
  }
  // A mirrored axis takes its window from the other end.
  const bool flip_x = o == 2 || o == 3 || o == 7 || o == 8;
  const bool flip_y = o == 3 || o == 4 || o == 6 || o == 7;
  if (flip_x) s.x = w - s.x - s.width;
  if (flip_y) s.y = h - s.y - s.height;
  return s;
}

}  // namespace

int reduction(int width, int height, int orientation, const Placement &where) {
  const StoredWindow s = stored_window(width, height, orientation, where);
  int divisor = 1;
  while (divisor < 8 && s.width / (divisor * 2) >= s.nx && s.height / (divisor * 2) >= s.ny) divisor *= 2;
  return divisor;
}

Resampler::Resampler(int width, int height, int orientation, const Placement &where, int rows_width, int rows_height)
    : orientation_(orientation), where_(where) {
  assert(width >= 1 && height >= 1 && rows_width >= 1 && rows_height >= 1);
  StoredWindow s = stored_window(width, height, orientation, where);
  if (rows_width != width || rows_height != height) {
    // Rows that come smaller: the same window in their pixels.
    const double fx = static_cast<double>(rows_width) / width, fy = static_cast<double>(rows_height) / height;
    s.x *= fx, s.width *= fx, s.y *= fy, s.height *= fy;
  }
  nx_ = s.nx;
  ny_ = s.ny;
  const Taps tx = axis_taps(rows_width, s.x, s.width, nx_), ty = axis_taps(rows_height, s.y, s.height, ny_);
  across_.resize(tx.size());
  for (std::size_t i = 0; i < tx.size(); ++i)
    for (const picture::Tap &t : tx[i]) across_[i].push_back({t.index, t.weight});
  row_first_ = rows_height;
  for (const auto &t : ty)
    for (const picture::Tap &tap : t) row_first_ = std::min(row_first_, tap.index), row_last_ = std::max(row_last_, tap.index);
  // Each output row gathers its inputs in the order of its taps, which is
  // the order the rows come in: the sums are the very ones of resample().
  const int rows = row_last_ - row_first_ + 1;
  down_at_.assign(static_cast<std::size_t>(rows) + 1, 0);
  for (const auto &t : ty)
    for (const picture::Tap &tap : t) ++down_at_[static_cast<std::size_t>(tap.index - row_first_) + 1];
  for (int y = 0; y < rows; ++y) down_at_[static_cast<std::size_t>(y) + 1] += down_at_[static_cast<std::size_t>(y)];
  down_.resize(static_cast<std::size_t>(down_at_.back()));
  std::vector<int> filled(down_at_.begin(), down_at_.end() - 1);
  for (int j = 0; j < ny_; ++j)
    for (const picture::Tap &tap : ty[static_cast<std::size_t>(j)])
      down_[static_cast<std::size_t>(filled[static_cast<std::size_t>(tap.index - row_first_)]++)] = {j, tap.weight};
  averaged_.resize(static_cast<std::size_t>(nx_));
  grid_ = Image(nx_, ny_);
}

void Resampler::row(const std::uint8_t *src) {
  const int y = next_++;
  if (y < row_first_ || y > row_last_) return;
  const std::array<float, 256> &linear = linear_codes();
  for (int i = 0; i < nx_; ++i) {
    Rgb s;
    for (const Tap &tap : across_[static_cast<size_t>(i)]) {
      // Over black in linear light: the colour times its alpha. Worked out
      // where it is used, which is once or twice a pixel, instead of held
      // for a whole row of a wide picture.
      const std::uint8_t *px = src + static_cast<std::size_t>(tap.index) * 4;
      const float a = px[3] / 255.0f;
      const Rgb p = {linear[px[0]] * a, linear[px[1]] * a, linear[px[2]] * a};
      s.r += tap.weight * p.r;
      s.g += tap.weight * p.g;
      s.b += tap.weight * p.b;
    }
    averaged_[static_cast<size_t>(i)] = s;
  }
  const std::size_t at = static_cast<std::size_t>(y - row_first_);
  for (int k = down_at_[at]; k < down_at_[at + 1]; ++k) {
    const Tap &tap = down_[static_cast<std::size_t>(k)];
    for (int i = 0; i < nx_; ++i) {
      Rgb &s = grid_.at(i, tap.index);
      const Rgb &p = averaged_[static_cast<size_t>(i)];
      s.r += tap.weight * p.r;
      s.g += tap.weight * p.g;
      s.b += tap.weight * p.b;
    }
  }
}

Image Resampler::finish() const {
  Image out(SCREEN_WIDTH, SCREEN_HEIGHT);
  for (int v = 0; v < where_.height; ++v)
    for (int u = 0; u < where_.width; ++u) {
      int x, y;
      stored_position(orientation_, nx_, ny_, u, v, x, y);
      const Rgb &s = grid_.at(x, y);
      out.at(where_.x + u, where_.y + v) = {std::clamp(s.r, 0.0f, 1.0f), std::clamp(s.g, 0.0f, 1.0f),
                                            std::clamp(s.b, 0.0f, 1.0f)};
    }
  return out;
}

Image resample(const Raster &raster, const Placement &where) {
  assert(raster.width >= 1 && raster.height >= 1);
  assert(raster.rgba.size() == static_cast<size_t>(raster.width) * static_cast<size_t>(raster.height) * 4);
  Resampler r(raster.width, raster.height, raster.orientation, where, raster.width, raster.height);
  for (int y = 0; y < raster.height; ++y) r.row(&raster.rgba[static_cast<size_t>(y) * static_cast<size_t>(raster.width) * 4]);
  return r.finish();
}

}  // namespace picture
