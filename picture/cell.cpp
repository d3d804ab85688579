#include "picture/cell.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace picture::detail {

CellReach cell_reach(int c) {
  CellReach r;
  r.first = std::max(0, CELL * c - BLUR_RADIUS);
  r.outputs = std::min(hires::BYTES_PER_LINE * CELL - 1, CELL * c + CELL - 1 + BLUR_RADIUS) - r.first + 1;
  assert(r.outputs <= MAX_OUTPUTS);
  const int width = hires::BYTES_PER_LINE * CELL;
  for (int o = 0; o < r.outputs; ++o)
    for (int k = 0; k < CELL; ++k) {
      r.wk[o][k] = blur_weight(r.first + o, CELL * c + k, width);
      r.wp[o][k] = c > 0 ? blur_weight(r.first + o, CELL * (c - 1) + k, width) : 0.0f;
    }
  for (int k = 0; k < CELL; ++k)
    for (int j = k; j < CELL; ++j)
      for (int o = 0; o < r.outputs; ++o) {
        if (r.wk[o][k] != 0 && r.wk[o][j] != 0) {
          CellReach::Terms &t = r.pair[k][j];
          t.term[t.count++] = {o, r.wk[o][k] * r.wk[o][j]};
        }
        if (r.wk[o][k] != 0 && r.wp[o][j] != 0) {
          CellReach::Terms &t = r.through[k][j];
          t.term[t.count++] = {o, 2 * r.wk[o][k] * r.wp[o][j]};
        }
      }
  return r;
}

void carry(CellModel &m, const std::uint8_t *previous, int c, Carry &k) {
  k = Carry{};
  if (c == 0) return;
  for (int j = 0; j < CELL; ++j) {
    const int col = previous[j];
    if (m.through_made[col]) continue;
    m.through_made[col] = true;
    for (int i = 0; i < CELL; ++i)
      for (int l = i; l < CELL; ++l) m.through[i][l][col] = m.through_sum[i][l] * (colour(col) - m.r0_prev[l]);
  }
  for (int i = 0; i < CELL; ++i) {
    Rgb beta{};
    for (int j = i; j < CELL; ++j) beta += m.through[i][j][previous[j]];
    k.beta[i] = beta;
    k.beta_sum += beta;
    k.beta_r0 += dot(beta, m.r0[i]);
  }
}

namespace {
typedef std::int32_t Mask8 __attribute__((vector_size(32)));  // lane masks, -1 or 0
}  // namespace

KLIMP_LANES8_CLONES const float *pair_table(CellModel &m, int p) {
  if (m.made[p]) return m.table[p];
  const int ca = PAIR.a[p], cb = PAIR.b[p];
  const Rgb delta = colour(ca) - colour(cb);
  const int step = PAIR.step[p];
  if (!m.step_made[step]) {
    m.step_made[step] = true;
    for (int k = 0; k < CELL; ++k)
      for (int j = k; j < CELL; ++j) m.form[step][k][j] = dot(PAIR.steps[step], m.pair_sum[k][j] * PAIR.steps[step]);
  }
  const float(&f)[CELL][CELL] = m.form[step];
  float lin[CELL];
  for (int k = 0; k < CELL; ++k) lin[k] = 2 * dot(delta, m.wsum[k][cb]) + f[k][k];
  // The score is a quadratic in the bits: pixels 0-2 (low bits) and 3-5
  // (high bits) apart, then their cross terms. Lane s of `low` (`high`)
  // scores subset s of pixels 0-2 (3-5), lane s of across_row[i] the cross
  // terms of pixel i with subset s of pixels 3-5: each lane takes its
  // subset's terms, highest pixel first, in the order of a sum made from
  // the subset without its lowest pixel.
  const Mask8 bit0 = {0, -1, 0, -1, 0, -1, 0, -1}, bit1 = {0, 0, -1, -1, 0, 0, -1, -1}, bit2 = {0, 0, 0, 0, -1, -1, -1, -1};
  const Mask8 bits01 = bit0 & bit1, bits02 = bit0 & bit2, bits12 = bit1 & bit2;
  Lanes8 low = {}, high = {};
  low = bit2 ? low + lin[2] : low, high = bit2 ? high + lin[5] : high;
  low = bit1 ? low + lin[1] : low, high = bit1 ? high + lin[4] : high;
  low = bits12 ? low + 2 * f[1][2] : low, high = bits12 ? high + 2 * f[4][5] : high;
  low = bit0 ? low + lin[0] : low, high = bit0 ? high + lin[3] : high;
  low = bits01 ? low + 2 * f[0][1] : low, high = bits01 ? high + 2 * f[3][4] : high;
  low = bits02 ? low + 2 * f[0][2] : low, high = bits02 ? high + 2 * f[3][5] : high;
  // The rows of the table eight entries at a time, each entry by the same
  // additions in the same order.
  Lanes8 across_row[3], cross_row[8];
  for (int i = 0; i < 3; ++i) {
    Lanes8 v = {};
    v = bit2 ? v + 2 * f[i][5] : v;
    v = bit1 ? v + 2 * f[i][4] : v;
    v = bit0 ? v + 2 * f[i][3] : v;
    across_row[i] = v;
  }
  const Lanes8 high_row = high;
  cross_row[0] = Lanes8{};
  for (int lo = 1; lo < 8; ++lo)
    cross_row[lo] = cross_row[lo & (lo - 1)] + across_row[__builtin_ctz(static_cast<unsigned>(lo))];
  float *t = m.table[p];
  const float base = m.solid[cb];
  for (int lo = 0; lo < 8; ++lo) {
    const float b = base + low[lo];
    const Lanes8 row = (Lanes8{b, b, b, b, b, b, b, b} + high_row) + cross_row[lo];
    std::memcpy(t + lo * 8, &row, sizeof(Lanes8));
  }
  m.made[p] = true;
  return t;
}

namespace {

typedef float Lanes4 __attribute__((vector_size(16)));

// The first of the least of eight values, as a fold from the left with
// std::min gives it (each step keeps the left one of two equal values):
// neighbours first, then neighbouring pairs, then the two halves.
float first_least(const Lanes8 &x) {
  const Lanes4 left = __builtin_shufflevector(x, x, 0, 2, 4, 6), right = __builtin_shufflevector(x, x, 1, 3, 5, 7);
  const Lanes4 m = right < left ? right : left;
  const float a = m[1] < m[0] ? m[1] : m[0], b = m[3] < m[2] ? m[3] : m[2];
  return b < a ? b : a;
}

}  // namespace

KLIMP_LANES8_CLONES float best_pattern(CellModel &m, const Carry &k, int p, int &pattern) {
  const Rgb delta = colour(PAIR.a[p]) - colour(PAIR.b[p]);
  float gamma[CELL];
  for (int j = 0; j < CELL; ++j) gamma[j] = dot(k.beta[j], delta);
  // The carry's terms of each subset of three pixels, lane s for subset s:
  // ((bit 0 ? g0 : 0) + (bit 1 ? g1 : 0)) + (bit 2 ? g2 : 0).
  const Mask8 bit0 = {0, -1, 0, -1, 0, -1, 0, -1}, bit1 = {0, 0, -1, -1, 0, 0, -1, -1}, bit2 = {0, 0, 0, 0, -1, -1, -1, -1};
  const Lanes8 zero = {};
  const Lanes8 low = ((bit0 ? zero + gamma[0] : zero) + (bit1 ? zero + gamma[1] : zero)) + (bit2 ? zero + gamma[2] : zero);
  const Lanes8 high = ((bit0 ? zero + gamma[3] : zero) + (bit1 ? zero + gamma[4] : zero)) + (bit2 ? zero + gamma[5] : zero);
  const float *t = pair_table(m, p);
  Lanes8 rows[8];
  float row_best[8];
  for (int lo = 0; lo < 8; ++lo) {
    Lanes8 row;
    std::memcpy(&row, t + lo * 8, sizeof row);
    rows[lo] = row + high;
    row_best[lo] = first_least(rows[lo]) + low[lo];
  }
  int arg_lo = 0;
  for (int lo = 1; lo < 8; ++lo)
    if (row_best[lo] < row_best[arg_lo]) arg_lo = lo;
  const Lanes8 &row = rows[arg_lo];
  int arg_hi = 0;
  for (int hi = 1; hi < 8; ++hi)
    if (row[hi] < row[arg_hi]) arg_hi = hi;
  pattern = arg_hi * 8 + arg_lo;
  return row_best[arg_lo] + carried(k, PAIR.b[p]);
}

float byte_score(CellModel &m, const Carry &k, std::uint8_t b, int state, int &next, std::uint8_t *colours) {
  next = apply_byte(b, state, colours);
  const int one = colours[0];
  int other = -1;
  for (int j = 0; j < CELL; ++j)
    if (colours[j] != one) other = colours[j];
  if (other < 0) return solid_score(m, k, one);
  const int p = PAIR.index[one][other];
  int pattern = 0;
  for (int j = 0; j < CELL; ++j)
    if (colours[j] == PAIR.a[p]) pattern |= 1 << j;
  float v = pair_table(m, p)[(pattern & 7) * 8 + (pattern >> 3)];
  const Rgb delta = colour(PAIR.a[p]) - colour(PAIR.b[p]);
  for (int j = 0; j < CELL; ++j)
    if (pattern & (1 << j)) v += dot(k.beta[j], delta);
  return v + carried(k, PAIR.b[p]);
}

}  // namespace picture::detail
