/*
 * Scores a rendered screen against its source by averaging the per-pixel colour differences of
 * their blurred forms; quality prepares the source's half and hands it to quality_of, so both
 * routes end in the same sum.
 */
#include "picture/quality.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "hires/render.h"
#include "picture/blur.h"

namespace picture {

Image screen_image(const std::uint8_t *screen) {
  const hires::Picture p = hires::render_screen(screen);
  Image out(p.width, p.height);
  // The renderer gives three 8-bit codes per pixel, so pixel i starts at 3 * i and each code
  // indexes the 256-entry table directly.
  const std::array<float, 256> &linear = linear_codes();
  for (size_t i = 0; i < out.pixels.size(); ++i)
    out.pixels[i] = {linear[p.rgb[3 * i]], linear[p.rgb[3 * i + 1]], linear[p.rgb[3 * i + 2]]};
  return out;
}

std::vector<Lab> lab_pixels(const Image &image) {
  std::vector<Lab> out(image.pixels.size());
  labs_of_linear(image.pixels.data(), out.data(), out.size());
  return out;
}

std::vector<float> differences(const std::vector<Lab> &a, const std::vector<Lab> &b) {
  assert(a.size() == b.size());
  std::vector<float> out(a.size());
  // A few hundred pairs at a time, so that the doubles stay in the cache.
  constexpr size_t CHUNK = 256;
  double d[CHUNK];
  for (size_t at = 0; at < a.size(); at += CHUNK) {
    // The last chunk may be short: 48000 pixels make 187 full chunks and one of 128.
    const size_t n = std::min(CHUNK, a.size() - at);
    ciede2000_each(a.data() + at, b.data() + at, d, n);
    for (size_t i = 0; i < n; ++i) out[at + i] = static_cast<float>(d[i]);
  }
  return out;
}

double quality(const Image &source, const Image &screen) {
  assert(source.width == screen.width && source.height == screen.height);
  return quality_of(lab_pixels(blur(source)), screen);
}

double quality_of(const std::vector<Lab> &blurred_source, const Image &screen) {
  const std::vector<float> d = differences(blurred_source, lab_pixels(blur(screen)));
  double sum = 0;
  for (float v : d) sum += v;
  // No pixels give 0 instead of a division by zero.
  return d.empty() ? 0 : sum / static_cast<double>(d.size());
}

}  // namespace picture
