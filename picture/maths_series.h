// The constants and short series behind maths.h's functions, written once
// for a plain double and for a vector of doubles (GCC's vector extension):
// only additions, multiplications and divisions, in one order, so a lane
// gives bit for bit what a double gives. maths.cpp builds its functions on
// them; colour.cpp's double-precision lanes build theirs. (Arguments and
// results go by reference: a vector of AVX width passed by value to a
// function made without AVX would change how it is called.)
#pragma once

namespace picture::maths::series {

inline constexpr double PI = 3.14159265358979311600e+00;
inline constexpr double PI_LO = 1.22464679914735317720e-16;  // PI + PI_LO is pi to twice the precision
inline constexpr double HALF_PI = 1.57079632679489655800e+00;
inline constexpr double HALF_PI_LO = 6.12323399573676588613e-17;
inline constexpr double QUARTER_PI = 7.85398163397448278999e-01;
inline constexpr double QUARTER_PI_LO = 3.06161699786838294307e-17;
inline constexpr double TAN_EIGHTH_PI = 0.41421356237309503;

// ln 2 with its low 32 bits apart, so that k * LN2_HI is exact for |k| < 2^20.
inline constexpr double LN2_HI = 6.93147180369123816490e-01;
inline constexpr double LN2_LO = 1.90821492927058770002e-10;
inline constexpr double INV_LN2 = 1.44269504088896338700e+00;
// Where e^x leaves the doubles: infinity above, 0 below.
inline constexpr double EXP_HIGHEST = 709.782712893384;
inline constexpr double EXP_LOWEST = -745.1332191019412;

// pi/2 in three parts of 33 bits each, for the reduction of sine and cosine.
inline constexpr double PIO2_1 = 1.57079632673412561417e+00;
inline constexpr double PIO2_2 = 6.07710050630396597660e-11;
inline constexpr double PIO2_3 = 2.02226624871116645580e-21;
inline constexpr double TWO_OVER_PI = 6.36619772367581382433e-01;

// Taylor series of e^r for |r| <= ln2 / 2: the 14th term is below 2^-60.
template <class D>
[[gnu::always_inline]] inline void exp_near_zero(const D &r, D &out) {
  D p = D{} + 1.0 / 6227020800.0;  // 1/13!, in every lane
  constexpr double inverse_factorials[] = {1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0,
                                           1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,     1.0 / 120.0,
                                           1.0 / 24.0,        1.0 / 6.0,        0.5,             1.0};
  for (double c : inverse_factorials) p = c + r * p;
  out = 1.0 + r * p;
}

// sin r for 0 < |r| <= pi/4 (plus a little): Taylor to r^21. (At a zero
// the caller keeps the zero's sign.)
template <class D>
[[gnu::always_inline]] inline void sin_near_zero(const D &r, D &out) {
  const D z = r * r;
  D p = D{} + 1.0 / 51090942171709440000.0;  // 1/21!
  constexpr double c[] = {-1.0 / 121645100408832000.0, 1.0 / 355687428096000.0, -1.0 / 1307674368000.0,
                          1.0 / 6227020800.0,          -1.0 / 39916800.0,       1.0 / 362880.0,
                          -1.0 / 5040.0,               1.0 / 120.0,             -1.0 / 6.0};
  for (double k : c) p = k + z * p;
  out = r + r * z * p;
}

// cos r for |r| <= pi/4 (plus a little): Taylor to r^20.
template <class D>
[[gnu::always_inline]] inline void cos_near_zero(const D &r, D &out) {
  const D z = r * r;
  D p = D{} + 1.0 / 2432902008176640000.0;  // 1/20!
  constexpr double c[] = {-1.0 / 6402373705728000.0, 1.0 / 20922789888000.0, -1.0 / 87178291200.0,
                          1.0 / 479001600.0,         -1.0 / 3628800.0,       1.0 / 40320.0,
                          -1.0 / 720.0,              1.0 / 24.0};
  for (double k : c) p = k + z * p;
  // 1 - z/2 + z^2 p, with 1 - z/2 formed so that its rounding is small.
  const D half = 0.5 * z;
  const D w = 1.0 - half;
  out = w + (((1.0 - w) - half) + z * z * p);
}

// atan h for |h| <= 0.2: h - h^3/3 + h^5/5 - ..., the 14th term below 2^-60
// of h.
template <class D>
[[gnu::always_inline]] inline void atan_near_zero(const D &h, D &out) {
  const D z = h * h;
  D p = D{};
  for (int n = 27; n >= 3; n -= 2) p = ((n / 2) % 2 == 0 ? 1.0 : -1.0) / n + z * p;
  out = h + h * z * p;
}

}  // namespace picture::maths::series
