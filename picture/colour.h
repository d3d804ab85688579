// Colour science for the picture conversion: sRGB transfer function,
// CIELAB (D65 white) and the CIEDE2000 colour difference. Pure functions.
#pragma once

#include <cstdint>

namespace picture {

// A colour with three components: linear RGB (0-1 for colours on
// screen), or CIELAB.
struct Rgb {
  float r = 0, g = 0, b = 0;
};

struct Lab {
  double L = 0, a = 0, b = 0;
};

// The sRGB transfer function and its inverse, on 0-1 values.
double srgb_to_linear(double v);
double linear_to_srgb(double v);

// The linear value of an 8-bit sRGB code: a table, exact at 0 and 255.
float linear_of_code(std::uint8_t code);

// The nearest 8-bit sRGB code of a linear value (clamped to 0-1).
std::uint8_t code_of_linear(float v);

// Linear sRGB (D65) to CIELAB with the D65 white of the sRGB primaries.
// Components below 0 are carried by the linear part of the CIELAB
// function, so the map is smooth there too.
Lab lab_of_linear(double r, double g, double b);

// The CIEDE2000 difference between two CIELAB colours, with kL = kC =
// kH = 1 (Sharma, Wu and Dalal's formulation).
double ciede2000(const Lab &x, const Lab &y);

}  // namespace picture
