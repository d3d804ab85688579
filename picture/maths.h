// The few transcendental functions the conversion needs, written here so
// that every platform computes the same bits: the C libraries' versions
// differ in their last bits from one system to another (glibc, musl in
// WebAssembly), and a bit of difference in a colour can choose another
// byte of the screen. Only additions, multiplications, divisions, square
// roots and exact scalings by powers of two are used, all of which IEEE
// arithmetic defines exactly; build without fused multiply-add.
//
// Accuracy, against the correctly rounded value (tests/test_maths.cpp):
// exp, sin, cos, atan2 and cbrt within a few units in the last place over
// the ranges the conversion uses (|x| up to 1e5 for sin and cos); pow, as
// exp(y log x), within about 1e-14 relative for the sRGB exponents.
#pragma once

#include <array>
#include <cstddef>

namespace picture::maths {

// e^x; 0 below about -745, infinity above about 709.8; NaN stays NaN.
double exp(double x);

// The natural logarithm of x > 0; -infinity at 0, NaN below.
double log(double x);

// x^y for x >= 0 (x^0 = 1; 0^y = 0 for y > 0); NaN for x < 0.
double pow(double x, double y);

// The real cube root, of any sign.
double cbrt(double x);

// The cube roots of three values, each bit for bit what cbrt gives: the
// three chains of dependent steps run side by side.
std::array<double, 3> cbrt3(const std::array<double, 3> &x);

// The cube roots of x[0..n) into out[0..n) (which may be x), each bit for
// bit what cbrt gives: twelve chains side by side.
void cbrt_each(const double *x, double *out, std::size_t n);

// The angle of (x, y) in radians, -pi to pi, with the C library's signs at
// zeros: atan2(+-0, +0) = +-0, atan2(+-0, -0) = +-pi.
double atan2(double y, double x);

// Sine and cosine of x in radians, for |x| up to 1e5 (beyond it the
// argument's reduction loses accuracy).
double sin(double x);
double cos(double x);

}  // namespace picture::maths
