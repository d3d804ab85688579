// The quality figure of a conversion: the mean CIEDE2000 difference
// between the picture and the screen as the Oric shows it, both blurred
// (blur.h) in linear RGB first, as the eye sees them from a viewing
// distance. Lower is better; 0 is a screen that shows the picture exactly.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/image.h"

namespace picture {

// The 8000 bytes of a HIRES screen as the Oric shows them (hires::render),
// in linear RGB.
Image screen_image(const std::uint8_t *screen);

// CIELAB of every pixel of `image`.
std::vector<Lab> lab_pixels(const Image &image);

// The CIEDE2000 differences per pixel between two pictures of the same size
// given as lab_pixels() of their blurred forms.
std::vector<float> differences(const std::vector<Lab> &a, const std::vector<Lab> &b);

// The figure: `source` and `screen` are the same size.
double quality(const Image &source, const Image &screen);

// The same figure when the source's half is already at hand:
// `blurred_source` is lab_pixels(blur(source)), as the search makes it
// (search.h), and `screen` is the source's size.
double quality_of(const std::vector<Lab> &blurred_source, const Image &screen);

}  // namespace picture
