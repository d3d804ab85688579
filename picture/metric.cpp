#include "picture/metric.h"

namespace picture::detail {

Sym local_metric(double r, double g, double b) {
  const Lab base = lab_of_linear(r, g, b);
  auto f = [&](double dr, double dg, double db) {
    const double e = ciede2000(base, lab_of_linear(r + dr, g + dg, b + db));
    return e * e;
  };
  const double h = 1e-3;
  double w[3][3];
  const double unit[3][3] = {{h, 0, 0}, {0, h, 0}, {0, 0, h}};
  for (int i = 0; i < 3; ++i) {
    const double *e = unit[i];
    w[i][i] = (f(e[0], e[1], e[2]) + f(-e[0], -e[1], -e[2])) / (2 * h * h);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) {
      const double p[3] = {unit[i][0] + unit[j][0], unit[i][1] + unit[j][1], unit[i][2] + unit[j][2]};
      const double m[3] = {unit[i][0] - unit[j][0], unit[i][1] - unit[j][1], unit[i][2] - unit[j][2]};
      w[i][j] = w[j][i] =
          (f(p[0], p[1], p[2]) + f(-p[0], -p[1], -p[2]) - f(m[0], m[1], m[2]) - f(-m[0], -m[1], -m[2])) / (8 * h * h);
    }
  double real = 0, model = 0;
  for (int col = 0; col < 8; ++col) {
    const double d[3] = {0.25 * ((col & 1) - r), 0.25 * (((col >> 1) & 1) - g), 0.25 * (((col >> 2) & 1) - b)};
    const double e = ciede2000(base, lab_of_linear(r + d[0], g + d[1], b + d[2]));
    real += e * e;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) model += d[i] * w[i][j] * d[j];
  }
  const double scale = model > 0 ? real / model : 1;
  // A touch of the identity keeps the form positive whatever the rounding.
  const double ridge = 1e-3 * (w[0][0] + w[1][1] + w[2][2]);
  return {static_cast<float>(scale * (w[0][0] + ridge)), static_cast<float>(scale * w[0][1]),
          static_cast<float>(scale * w[0][2]), static_cast<float>(scale * (w[1][1] + ridge)),
          static_cast<float>(scale * w[1][2]), static_cast<float>(scale * (w[2][2] + ridge))};
}

}  // namespace picture::detail
