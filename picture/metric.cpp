#include "picture/metric.h"

namespace picture::detail {

Sym local_metric(double r, double g, double b) {
  const Lab base = lab_of_linear(r, g, b);
  // The 26 differences the form is made of, worked out together: the
  // eighteen steps of the second differences, then the eight colours a
  // quarter of the way to each corner of the cube.
  constexpr int STEPS = 18, COLOURS = 8;
  Lab bases[STEPS + COLOURS], labs[STEPS + COLOURS];
  double e[STEPS + COLOURS];
  int count = 0;
  auto step = [&](double dr, double dg, double db) { labs[count++] = lab_of_linear(r + dr, g + dg, b + db); };
  const double h = 1e-3;
  const double unit[3][3] = {{h, 0, 0}, {0, h, 0}, {0, 0, h}};
  for (int i = 0; i < 3; ++i) {
    const double *u = unit[i];
    step(u[0], u[1], u[2]);
    step(-u[0], -u[1], -u[2]);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) {
      const double p[3] = {unit[i][0] + unit[j][0], unit[i][1] + unit[j][1], unit[i][2] + unit[j][2]};
      const double m[3] = {unit[i][0] - unit[j][0], unit[i][1] - unit[j][1], unit[i][2] - unit[j][2]};
      step(p[0], p[1], p[2]);
      step(-p[0], -p[1], -p[2]);
      step(m[0], m[1], m[2]);
      step(-m[0], -m[1], -m[2]);
    }
  double d[COLOURS][3];
  for (int col = 0; col < COLOURS; ++col) {
    d[col][0] = 0.25 * ((col & 1) - r);
    d[col][1] = 0.25 * (((col >> 1) & 1) - g);
    d[col][2] = 0.25 * (((col >> 2) & 1) - b);
    step(d[col][0], d[col][1], d[col][2]);
  }
  for (Lab &x : bases) x = base;
  ciede2000_each(bases, labs, e, STEPS + COLOURS);
  auto f = [&](int k) { return e[k] * e[k]; };

  double w[3][3];
  for (int i = 0; i < 3; ++i) w[i][i] = (f(2 * i) + f(2 * i + 1)) / (2 * h * h);
  for (int i = 0, k = 6; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j, k += 4) w[i][j] = w[j][i] = (f(k) + f(k + 1) - f(k + 2) - f(k + 3)) / (8 * h * h);
  double real = 0, model = 0;
  for (int col = 0; col < COLOURS; ++col) {
    real += f(STEPS + col);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) model += d[col][i] * w[i][j] * d[col][j];
  }
  const double scale = model > 0 ? real / model : 1;
  // A touch of the identity keeps the form positive whatever the rounding.
  const double ridge = 1e-3 * (w[0][0] + w[1][1] + w[2][2]);
  return {static_cast<float>(scale * (w[0][0] + ridge)), static_cast<float>(scale * w[0][1]),
          static_cast<float>(scale * w[0][2]), static_cast<float>(scale * (w[1][1] + ridge)),
          static_cast<float>(scale * w[1][2]), static_cast<float>(scale * (w[2][2] + ridge))};
}

}  // namespace picture::detail
