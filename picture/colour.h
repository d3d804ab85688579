// Colour science for the picture conversion: sRGB transfer function,
// CIELAB (D65 white) and the CIEDE2000 colour difference. Pure functions.
#pragma once

#include <array>
#include <cstddef>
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

// That table, entry `code` linear_of_code(code), for loops over many
// pixels that would otherwise call for each component.
const std::array<float, 256> &linear_codes();

// The nearest 8-bit sRGB code of a linear value (clamped to 0-1).
std::uint8_t code_of_linear(float v);

// Linear sRGB (D65) to CIELAB with the D65 white of the sRGB primaries.
// Components below 0 are carried by the linear part of the CIELAB
// function, so the map is smooth there too.
Lab lab_of_linear(double r, double g, double b);

// lab_of_linear of colours[0..n) into out[0..n), each bit for bit, several
// colours' cube roots worked out side by side.
void labs_of_linear(const Rgb *colours, Lab *out, std::size_t n);

// The CIEDE2000 difference between two CIELAB colours, with kL = kC =
// kH = 1 (Sharma, Wu and Dalal's formulation).
double ciede2000(const Lab &x, const Lab &y);

// CIEDE2000 in single precision, for a search that compares a great many
// candidate colours with one target: the target is prepared once, each
// candidate comes as linear sRGB and is converted to CIELAB on the way.
//
// Contract: the result is within 2e-3 (absolute) of
// ciede2000(target's Lab, lab_of_linear(candidate)) for candidate components
// in [-0.5, 1.5]. One exception: for hues within 0.001 degrees of opposite,
// where CIEDE2000 itself jumps (its mean hue turns by 180 degrees), the value
// on either side of the jump may come out. Identical colours give less than
// 1e-4 rather than exactly 0: the target's Lab is rounded to float, the
// candidate's computed in float.
struct PreparedLab {
  float L = 0, a = 0, b = 0;
  float chroma = 0;  // sqrt(a^2 + b^2)
};

PreparedLab prepare_target(const Lab &lab);
// A target in linear sRGB, converted by lab_of_linear (in double precision).
PreparedLab prepare_target(const Rgb &linear);

// The difference between the target and one candidate in linear sRGB.
float ciede2000_fast(const PreparedLab &target, float r, float g, float b);

// The same for four candidates at once, each result bit for bit what the call
// above gives. The four run side by side in one set of vector registers, and
// one candidate's work is a long chain of dependent steps that leaves the
// processor idle: four cost about what one costs.
std::array<float, 4> ciede2000_fast(const PreparedLab &target, const std::array<Rgb, 4> &candidates);

// Four pairs at once, target k with candidate k, each result bit for bit
// what the one-pair call gives.
std::array<float, 4> ciede2000_fast(const std::array<const PreparedLab *, 4> &targets,
                                    const std::array<Rgb, 4> &candidates);

// The lanes a call of eight or sixteen pairs runs on: `best` the widest the
// processor has (AVX2 is checked for at run time), `four` calls of four,
// `eight` AVX2 eight at a time, `sixteen` AVX2 as two sets of eight side by
// side (these two only where lanes_available says so; eight pairs take
// eight lanes when sixteen are asked for). Every width gives the same bits;
// the choice is for tests and benchmarks.
enum class Lanes { best, four, eight, sixteen };

// Whether this build and processor can run that way.
bool lanes_available(Lanes lanes);

// ciede2000(x[i], y[i]) into out[i] for i < n, each bit for bit what the
// one-pair call gives: several pairs side by side in vector lanes, in
// registers of the width `lanes` names (a double takes two float lanes:
// `four` two doubles, `eight` four in AVX2, `sixteen` eight in AVX-512F;
// a width the processor lacks gives way to the next narrower one).
void ciede2000_each(const Lab *x, const Lab *y, double *out, std::size_t n, Lanes lanes = Lanes::best);

// Eight pairs at once, target k with candidate k, each result bit for bit
// what the one-pair call gives: with AVX2, in one set of registers for
// about what four cost.
std::array<float, 8> ciede2000_fast(const std::array<const PreparedLab *, 8> &targets,
                                    const std::array<Rgb, 8> &candidates, Lanes lanes = Lanes::best);

// Sixteen pairs at once, target k with candidate k, each result bit for bit
// what the one-pair call gives: with AVX2 two sets of eight lanes side by
// side, which keeps the processor busier than two calls of eight.
std::array<float, 16> ciede2000_fast(const std::array<const PreparedLab *, 16> &targets,
                                     const std::array<Rgb, 16> &candidates, Lanes lanes = Lanes::best);

// Eight candidates against one target, the same way.
std::array<float, 8> ciede2000_fast(const PreparedLab &target, const std::array<Rgb, 8> &candidates,
                                    Lanes lanes = Lanes::best);

}  // namespace picture
