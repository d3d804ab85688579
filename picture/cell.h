// One cell of a HIRES line as the search models it: six pixels in the
// colours of the line's state (ink and paper) at that cell, and what each
// byte the cell could hold changes in the model of the figure, given the
// cell before it.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "hires/layout.h"
#include "hires/render.h"
#include "picture/blur.h"
#include "picture/metric.h"

namespace picture::detail {

inline constexpr int CELLS = hires::BYTES_PER_LINE;  // cells a line
inline constexpr int CELL = 6;                       // pixels a cell
inline constexpr int STATES = 64;  // a line's colours at a cell boundary: ink * 8 + paper
inline constexpr int START_STATE = 7 * 8 + 0;
inline constexpr int PATTERNS = 64;
inline constexpr int PAIRS = 28;  // two different colours
inline constexpr int STEPS = 13;  // colour differences up to their sign
inline constexpr int MAX_OUTPUTS = CELL + 2 * BLUR_RADIUS;  // blurred pixels one cell reaches

// Eight floats side by side, for the eight colours or a row of a pair's
// table (a GCC and Clang vector type: two SSE registers on x86-64). Only
// local values: no function takes or gives one.
typedef float Lanes8 __attribute__((vector_size(32)));

// On plain x86-64 a Lanes8 is two SSE registers, which GCC keeps in memory
// between steps; the functions that work in them are built for AVX2 too,
// chosen when the program loads, which holds one in a single register.
// AVX2 brings no fused multiply-add: both builds give the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KLIMP_LANES8_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KLIMP_LANES8_CLONES
#endif

inline constexpr std::uint8_t PIXELS = 0x40;  // a pixel byte with no pixel set
inline constexpr std::uint8_t INVERSE = 0x80;
inline constexpr std::uint8_t PAPER = 16;     // paper attributes are 16-23, ink attributes 0-7

// What byte `b` shows after a cell boundary in `state` (0-63): the colour
// numbers of its six pixels into `colours`, leftmost first; returns the
// state after it. Drawn by the renderer's own rule (hires::cell_colours).
constexpr int apply_byte(std::uint8_t b, int state, std::uint8_t *colours) {
  hires::LineColours line{state >> 3, state & 7};
  hires::cell_colours(line, b, b & 0x3F, colours);
  return line.ink * 8 + line.paper;
}

// The Oric's colours in linear RGB: bit 0 red, bit 1 green, bit 2 blue.
inline Rgb colour(int c) {
  return {static_cast<float>(c & 1), static_cast<float>((c >> 1) & 1), static_cast<float>((c >> 2) & 1)};
}

// A pattern has pixel k in bit k (k = 0 leftmost); a byte has the leftmost
// pixel in bit 5.
constexpr std::uint8_t byte_bits(int pattern) {
  int b = 0;
  for (int k = 0; k < CELL; ++k)
    if (pattern & (1 << k)) b |= 0x20 >> k;
  return static_cast<std::uint8_t>(b);
}

// byte_bits of every pattern, for the line choice's offers.
inline constexpr std::array<std::uint8_t, PATTERNS> BYTE_BITS = [] {
  std::array<std::uint8_t, PATTERNS> t{};
  for (int pattern = 0; pattern < PATTERNS; ++pattern) t[static_cast<std::size_t>(pattern)] = byte_bits(pattern);
  return t;
}();

// The 28 pairs of two different colours.
struct Pairs {
  int index[8][8];         // of {a, b}; -1 when a == b
  int a[PAIRS], b[PAIRS];  // a > b
  // colour(a) - colour(b) has components -1, 0 and 1; up to its sign it is
  // one of 13 steps, and a quadratic form takes one value on both signs.
  int step[PAIRS];
  Rgb steps[STEPS];
  Pairs() {
    int n = 0, kinds = 0;
    for (int ca = 0; ca < 8; ++ca)
      for (int cb = 0; cb < ca; ++cb) {
        index[ca][cb] = index[cb][ca] = n;
        a[n] = ca;
        b[n] = cb;
        int d[3] = {(ca & 1) - (cb & 1), ((ca >> 1) & 1) - ((cb >> 1) & 1), ((ca >> 2) & 1) - ((cb >> 2) & 1)};
        const int lead = d[0] != 0 ? d[0] : d[1] != 0 ? d[1] : d[2];
        for (int &v : d) v *= lead;
        const Rgb canonical{static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
        int found = -1;
        for (int i = 0; i < kinds; ++i)
          if (steps[i].r == canonical.r && steps[i].g == canonical.g && steps[i].b == canonical.b) found = i;
        if (found < 0) {
          assert(kinds < STEPS);
          steps[found = kinds++] = canonical;
        }
        step[n] = found;
        ++n;
      }
    for (int c = 0; c < 8; ++c) index[c][c] = -1;
  }
};
inline const Pairs PAIR;

// Which blurred pixels of a line a cell reaches and how much, along the
// line: the same on every line.
struct CellReach {
  int first = 0, outputs = 0;
  float wk[MAX_OUTPUTS][CELL] = {};  // weight of the cell's pixel k in each output
  float wp[MAX_OUTPUTS][CELL] = {};  // weight of the previous cell's pixel k
  // The outputs that pixels k <= j (of this cell, or j of the previous
  // one) both reach, in order, with wk wj (or 2 wk wp_j): the terms of the
  // cell model's sums over outputs, the same on every line.
  struct Term {
    int output;
    float weight;
  };
  struct Terms {
    int count = 0;
    Term term[MAX_OUTPUTS];
  };
  Terms pair[CELL][CELL], through[CELL][CELL];
};

// The weights of a cell's reach and the terms made of them.
CellReach cell_reach(int c);

// What one cell's options change in the objective, the cells after it as
// they stand. Each cell scores every blurred pixel it reaches, from 3 left
// of it to 3 right of it; the part of that score the previous cell already
// counted (with this cell as it stood) cancels, so the scores of a line's
// cells add up to exactly the change of the objective.
struct CellModel {
  Rgb r0[CELL];  // the cell as it stands
  float solid[8];  // score of the cell in one colour
  // What the previous cell's colours add to a change d_k of pixel k:
  // beta_k . d_k with beta_k the sum over j >= k (the previous cell's
  // pixels that share outputs with pixel k) of through[k][j][its colour],
  // exactly 0 for a pixel that keeps its colour.
  Rgb through[CELL][CELL][8];
  // Pattern tables of the colour pairs, made when first asked for:
  // table[p][lo * 8 + hi] scores the pattern hi * 8 + lo of pair p (bit k set:
  // pixel k in colour a).
  bool made[PAIRS];
  float table[PAIRS][PATTERNS];
  // What the tables are made of.
  Rgb wsum[CELL][8];  // sum over outputs of wk (A v0 + b), v0 the outputs' move for one colour
  Sym pair_sum[CELL][CELL];  // sum over outputs of wk wj A, k <= j
  // step' pair_sum[k][j] step, k <= j, made for a step when first needed.
  bool step_made[STEPS];
  float form[STEPS][CELL][CELL];
  // What through is made of: the sum over outputs of 2 wk wp_j A (j >= k),
  // and the previous cell as it stands; through[..][..][col] is made when a
  // carry first meets colour col.
  Sym through_sum[CELL][CELL];
  Rgb r0_prev[CELL];
  bool through_made[8];
};

// The terms a hypothesis's last cell adds to every option of this cell.
struct Carry {
  Rgb beta[CELL];
  Rgb beta_sum;
  float beta_r0 = 0;
};

// The carry of a hypothesis whose last cell showed `previous` (six colour
// numbers) into cell c (none into the first cell of a line).
void carry(CellModel &m, const std::uint8_t *previous, int c, Carry &k);

// The score table of pair p in `m`, made on the first call for p: entry
// lo * 8 + hi scores the pattern hi * 8 + lo (bit k set: pixel k in
// PAIR.a[p]), without the carry.
const float *pair_table(CellModel &m, int p);

// What the carry adds to the cell in one colour, `base_colour`, the colour
// of a pattern's clear bits.
inline float carried(const Carry &k, int base_colour) { return dot(k.beta_sum, colour(base_colour)) - k.beta_r0; }

// The best pattern of pair p after a hypothesis with carry `k`: returns its
// score and sets `pattern`.
float best_pattern(CellModel &m, const Carry &k, int p, int &pattern);

// The score of the cell all in colour `col`.
inline float solid_score(const CellModel &m, const Carry &k, int col) { return m.solid[col] + carried(k, col); }

// The score of byte `b` after a hypothesis in `state`; sets the state after
// it and the colours it shows.
float byte_score(CellModel &m, const Carry &k, std::uint8_t b, int state, int &next, std::uint8_t *colours);

// The pixel byte showing pattern `pattern` of pair p where `ink` (after
// inversion) is the colour of the set bits.
inline std::uint8_t pixel_byte(int p, int pattern, int ink, bool inverted) {
  const int bits = PAIR.a[p] == ink ? pattern : (PATTERNS - 1) ^ pattern;
  return static_cast<std::uint8_t>(PIXELS | BYTE_BITS[static_cast<std::size_t>(bits)] | (inverted ? INVERSE : 0));
}

}  // namespace picture::detail
