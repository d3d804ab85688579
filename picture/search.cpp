#include "picture/search.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "hires/layout.h"
#include "hires/render.h"
#include "picture/blur.h"
#include "picture/cell.h"

namespace picture {

namespace {

constexpr int WIDTH = SCREEN_WIDTH, HEIGHT = SCREEN_HEIGHT;
constexpr int CELLS = hires::BYTES_PER_LINE;
constexpr int PATTERNS = 64;
constexpr int PAIRS = 28;   // two different colours
constexpr int STEPS = 13;   // colour differences up to their sign
constexpr int TAPS = 2 * BLUR_RADIUS + 1;
constexpr int MAX_OUTPUTS = CELL + 2 * BLUR_RADIUS;  // blurred pixels one cell reaches
constexpr float INF = std::numeric_limits<float>::infinity();
static_assert(CELLS * CELL == WIDTH);

constexpr std::uint8_t PIXELS = 0x40;  // a pixel byte with no pixel set
constexpr std::uint8_t INVERSE = 0x80;
constexpr std::uint8_t PAPER = 16;     // paper attributes are 16-23, ink attributes 0-7

// --- Small linear algebra ------------------------------------------------------

// A symmetric 3 x 3 matrix.
struct Sym {
  float xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
};

Rgb operator+(const Rgb &a, const Rgb &b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator-(const Rgb &a, const Rgb &b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
Rgb operator*(float s, const Rgb &a) { return {s * a.r, s * a.g, s * a.b}; }
Rgb &operator+=(Rgb &a, const Rgb &b) { return a = a + b; }
float dot(const Rgb &a, const Rgb &b) { return a.r * b.r + a.g * b.g + a.b * b.b; }
Rgb operator*(const Sym &m, const Rgb &v) {
  return {m.xx * v.r + m.xy * v.g + m.xz * v.b, m.xy * v.r + m.yy * v.g + m.yz * v.b,
          m.xz * v.r + m.yz * v.g + m.zz * v.b};
}
Sym &operator+=(Sym &a, const Sym &b) {
  a.xx += b.xx, a.xy += b.xy, a.xz += b.xz, a.yy += b.yy, a.yz += b.yz, a.zz += b.zz;
  return a;
}
Sym operator*(float s, const Sym &m) { return {s * m.xx, s * m.xy, s * m.xz, s * m.yy, s * m.yz, s * m.zz}; }

// The Oric's colours in linear RGB: bit 0 red, bit 1 green, bit 2 blue.
Rgb colour(int c) {
  return {static_cast<float>(c & 1), static_cast<float>((c >> 1) & 1), static_cast<float>((c >> 2) & 1)};
}

// A pattern has pixel k in bit k (k = 0 leftmost); a byte has the leftmost
// pixel in bit 5.
std::uint8_t byte_bits(int pattern) {
  int b = 0;
  for (int k = 0; k < CELL; ++k)
    if (pattern & (1 << k)) b |= 0x20 >> k;
  return static_cast<std::uint8_t>(b);
}

// --- The local form of CIEDE2000 ---------------------------------------------------

// W such that d' W d is close to CIEDE2000(c, c + d)^2 for linear-RGB steps
// d from c: the local form, scaled to agree on average with the real
// differences of steps a quarter of the way to each of the eight colours
// (the blurred errors of a dithered screen are that large, and CIEDE2000
// grows more slowly than its local form).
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

// local_metric on a grid over sRGB-encoded values (even steps in lightness
// rather than in light: the form changes fastest in the dark), trilinear
// in between.
class MetricTable {
 public:
  MetricTable() : node_(static_cast<size_t>(N * N * N)) {
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j)
        for (int k = 0; k < N; ++k)
          node_[index(i, j, k)] = local_metric(srgb_to_linear(i / double(N - 1)), srgb_to_linear(j / double(N - 1)),
                                               srgb_to_linear(k / double(N - 1)));
    for (int i = 0; i < ENCODE_STEPS; ++i)
      encode_[static_cast<size_t>(i)] = static_cast<float>(linear_to_srgb(i / double(ENCODE_STEPS - 1)) * (N - 1));
  }

  Sym at(const Rgb &c) const {
    const float g[3] = {grid(c.r), grid(c.g), grid(c.b)};
    int i[3];
    float f[3];
    for (int a = 0; a < 3; ++a) {
      i[a] = std::min(static_cast<int>(g[a]), N - 2);
      f[a] = g[a] - static_cast<float>(i[a]);
    }
    Sym s;
    for (int corner = 0; corner < 8; ++corner) {
      float w = 1;
      int n[3];
      for (int a = 0; a < 3; ++a) {
        const int up = (corner >> a) & 1;
        w *= up ? f[a] : 1 - f[a];
        n[a] = i[a] + up;
      }
      s += w * node_[index(n[0], n[1], n[2])];
    }
    return s;
  }

 private:
  static constexpr int N = 13;
  static constexpr int ENCODE_STEPS = 4096;
  static size_t index(int i, int j, int k) { return static_cast<size_t>((i * N + j) * N + k); }
  float grid(float v) const {
    const float t = std::clamp(v, 0.0f, 1.0f) * (ENCODE_STEPS - 1);
    const int i = std::min(static_cast<int>(t), ENCODE_STEPS - 2);
    const float lo = encode_[static_cast<size_t>(i)], hi = encode_[static_cast<size_t>(i) + 1];
    return lo + (t - static_cast<float>(i)) * (hi - lo);
  }
  std::vector<Sym> node_;
  std::array<float, ENCODE_STEPS> encode_{};
};

const MetricTable &metric_table() {
  static const MetricTable table;
  return table;
}

// --- Colour pairs --------------------------------------------------------------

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
const Pairs PAIR;

// --- klimp's encoding, as the search counts it -----------------------------------

// The fewest repeats one code of klimp's encoding stands for on the screens
// made here (search.h): 64 free codes.
constexpr int RUN_CODE = 63;

// Encoded bytes that one more equal byte adds to a run of `run` (a run of
// one takes a code for its second byte, then one code per RUN_CODE).
int run_step(int run) { return run >= 1 && (run - 1) % RUN_CODE != 0 ? 0 : 1; }

// Encoded bytes of a run of `run` equal bytes.
int run_cost(int run) { return run <= 0 ? 0 : 1 + (run - 1 + RUN_CODE - 1) / RUN_CODE; }

// --- The dynamic programme's pieces -----------------------------------------------

// One way of reaching a state at a cell boundary.
struct Hypothesis {
  float cost = INF;
  int run = 0;                 // equal bytes at its end, the last one included
  std::uint8_t last = 0;       // the last byte
  std::uint8_t colours[CELL];  // of the last cell
};

// Which blurred pixels of a line a cell reaches and how much, along the
// line: the same on every line.
struct CellReach {
  int first = 0, outputs = 0;
  float wk[MAX_OUTPUTS][CELL] = {};  // weight of the cell's pixel k in each output
  float wp[MAX_OUTPUTS][CELL] = {};  // weight of the previous cell's pixel k
};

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
  float form[STEPS][CELL][CELL];  // step' (sum over outputs of wk wj A) step, k <= j
};

// The terms a hypothesis's last cell adds to every option of this cell.
struct Carry {
  Rgb beta[CELL];
  Rgb beta_sum;
  float beta_r0 = 0;
};

const float *pair_table(CellModel &m, int p) {
  if (m.made[p]) return m.table[p];
  const int ca = PAIR.a[p], cb = PAIR.b[p];
  const Rgb delta = colour(ca) - colour(cb);
  const float(&f)[CELL][CELL] = m.form[PAIR.step[p]];
  float lin[CELL];
  for (int k = 0; k < CELL; ++k) lin[k] = 2 * dot(delta, m.wsum[k][cb]) + f[k][k];
  // The score is a quadratic in the bits: pixels 0-2 (low bits) and 3-5
  // (high bits) apart, then their cross terms, each entry one addition
  // from a smaller subset.
  float low[8], high[8], across[3][8], cross[8][8];
  low[0] = high[0] = 0;
  for (int i = 0; i < 3; ++i) across[i][0] = 0;
  for (int s = 1; s < 8; ++s) {
    const int k = __builtin_ctz(static_cast<unsigned>(s)), rest = s & (s - 1);
    float l = low[rest] + lin[k], h = high[rest] + lin[k + 3];
    for (int j = k + 1; j < 3; ++j)
      if (rest & (1 << j)) l += 2 * f[k][j], h += 2 * f[k + 3][j + 3];
    low[s] = l;
    high[s] = h;
    for (int i = 0; i < 3; ++i) across[i][s] = across[i][rest] + 2 * f[i][k + 3];
  }
  for (int hi = 0; hi < 8; ++hi) cross[0][hi] = 0;
  for (int lo = 1; lo < 8; ++lo) {
    const float *from = cross[lo & (lo - 1)], *add = across[__builtin_ctz(static_cast<unsigned>(lo))];
    for (int hi = 0; hi < 8; ++hi) cross[lo][hi] = from[hi] + add[hi];
  }
  float *t = m.table[p];
  const float base = m.solid[cb];
  for (int lo = 0; lo < 8; ++lo)
    for (int hi = 0; hi < 8; ++hi) t[lo * 8 + hi] = base + low[lo] + high[hi] + cross[lo][hi];
  m.made[p] = true;
  return t;
}

float carried(const Carry &k, int base_colour) { return dot(k.beta_sum, colour(base_colour)) - k.beta_r0; }

// The best pattern of pair p after a hypothesis: its score, and `pattern`.
float best_pattern(CellModel &m, const Carry &k, int p, int &pattern) {
  const Rgb delta = colour(PAIR.a[p]) - colour(PAIR.b[p]);
  float gamma[CELL];
  for (int j = 0; j < CELL; ++j) gamma[j] = dot(k.beta[j], delta);
  float low[8], high[8];
  for (int s = 0; s < 8; ++s) {
    low[s] = ((s & 1) ? gamma[0] : 0) + ((s & 2) ? gamma[1] : 0) + ((s & 4) ? gamma[2] : 0);
    high[s] = ((s & 1) ? gamma[3] : 0) + ((s & 2) ? gamma[4] : 0) + ((s & 4) ? gamma[5] : 0);
  }
  const float *t = pair_table(m, p);
  float row_best[8];
  for (int lo = 0; lo < 8; ++lo) {
    const float *row = t + lo * 8;
    float v = row[0] + high[0];
    for (int hi = 1; hi < 8; ++hi) v = std::min(v, row[hi] + high[hi]);
    row_best[lo] = v + low[lo];
  }
  int arg_lo = 0;
  for (int lo = 1; lo < 8; ++lo)
    if (row_best[lo] < row_best[arg_lo]) arg_lo = lo;
  const float *row = t + arg_lo * 8;
  int arg_hi = 0;
  for (int hi = 1; hi < 8; ++hi)
    if (row[hi] + high[hi] < row[arg_hi] + high[arg_hi]) arg_hi = hi;
  pattern = arg_hi * 8 + arg_lo;
  return row_best[arg_lo] + carried(k, PAIR.b[p]);
}

float solid_score(const CellModel &m, const Carry &k, int col) { return m.solid[col] + carried(k, col); }

// The score of byte `b` after a hypothesis in `state`; sets the state after
// it and the colours it shows.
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

// The pixel byte showing pattern `pattern` of pair p where `ink` (after
// inversion) is the colour of the set bits.
std::uint8_t pixel_byte(int p, int pattern, int ink, bool inverted) {
  const int bits = PAIR.a[p] == ink ? pattern : (PATTERNS - 1) ^ pattern;
  return static_cast<std::uint8_t>(PIXELS | byte_bits(bits) | (inverted ? INVERSE : 0));
}

// --- The search ------------------------------------------------------------------

// The figure's differences of many pixels, each against its own target,
// four to a call: each result goes to `sink(pixel, difference)`.
class Fours {
 public:
  explicit Fours(const std::vector<PreparedLab> &targets) : targets_(targets) {}
  template <class Sink>
  void add(size_t i, const Rgb &shown, Sink &&sink) {
    pixel_[n_] = i;
    shown_[n_] = shown;
    if (++n_ == 4) flush(sink);
  }
  template <class Sink>
  void flush(Sink &&sink) {
    if (n_ == 0) return;
    std::array<const PreparedLab *, 4> t;
    for (int k = 0; k < 4; ++k) {
      const int from = k < n_ ? k : 0;  // the empty lanes repeat the first
      t[static_cast<size_t>(k)] = &targets_[pixel_[from]];
      if (k >= n_) shown_[static_cast<size_t>(k)] = shown_[0];
    }
    const std::array<float, 4> e = ciede2000_fast(t, shown_);
    for (int k = 0; k < n_; ++k) sink(pixel_[k], e[static_cast<size_t>(k)]);
    n_ = 0;
  }

 private:
  const std::vector<PreparedLab> &targets_;
  size_t pixel_[4] = {};
  std::array<Rgb, 4> shown_{};
  int n_ = 0;
};

class Search {
 public:
  Search(const Image &target, const Settings &settings);
  // The first pass, line by line down the screen.
  void first_pass();
  // Starts from `screen` instead.
  void start_from(const std::vector<std::uint8_t> &screen);
  void improve();
  void polish();
  const std::vector<std::uint8_t> &screen() const { return screen_; }

 private:
  static size_t at(int x, int y) { return static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x); }
  void model_line(int y);
  void model_cell(int y, int c, CellModel &m) const;
  void carry(const CellModel &m, const Hypothesis &h, int c, Carry &k) const;
  float choose_line(int y, std::uint8_t *bytes);
  void apply_line(int y, const std::uint8_t *bytes);
  void refit(bool real_slope);
  int run_before(int y) const;
  void head_after(int y, std::uint8_t &byte, int &run) const;
  float line_rate(int y, const std::uint8_t *bytes) const;
  // The figure's difference at blurred pixel i if it showed `shown`.
  float difference(size_t i, const Rgb &shown) const { return ciede2000_fast(prepared_[i], shown.r, shown.g, shown.b); }
  // The same for four colours.
  std::array<float, 4> differences(size_t i, const std::array<Rgb, 4> &shown) const {
    return ciede2000_fast(prepared_[i], shown);
  }
  // What a change does to the figure: the change of the summed
  // differences, and the weight of one encoded byte against it.
  struct Exact {
    float change = 0;
    float byte = 0;
  };
  Exact exact_change(int y, int x0, int x1, const Rgb *change) const;
  Exact exact_line_change(int y, const std::uint8_t *bytes) const;
  // exact_change for `n` ways cell c of line y could change, each by the
  // changes of its six pixels.
  void exact_cell_changes(int y, int c, int n, const Rgb (*changes)[CELL], Exact *out) const;
  static float exact_gain(const Exact &e, float added_bytes) { return e.change + e.byte * added_bytes; }
  // The rate counts a byte against the squared differences; against their
  // sum it weighs 1 / (2e) as much where the differences are about e
  // (d(e^2) = 2e de): e is the mean of the `reached` differences summed in
  // `before`.
  float byte_weight(float before, int reached) const {
    const float mean = reached > 0 ? before / static_cast<float>(reached) : 0.0f;
    return rate_ / (2 * std::max(mean, 0.5f));
  }
  void exact_all();
  void exact_refresh(int y, int x0, int x1);

  Settings settings_;
  float rate_;
  std::vector<PreparedLab> prepared_;  // the blurred target, for the figure's differences
  Image blurred_target_;
  std::vector<Sym> metric_;      // the model's weights per pixel
  std::vector<Rgb> current_;     // the screen's colours (the target's on lines not chosen yet)
  std::vector<Rgb> error_;       // blurred (current - target)
  std::vector<Rgb> weighted_;    // metric * error
  // The figure itself, kept from the improving passes on: the CIEDE2000
  // difference of each blurred pixel as it stands.
  std::vector<float> difference_;
  std::vector<Rgb> bias_;        // what refit() adds to the model's slope
  std::vector<bool> refitted_;   // by refit(), the error not moved since
  int fitted_slope_ = -1;        // how refit() last fitted: -1 never, else its real_slope
  std::vector<std::uint8_t> screen_;
  int chosen_ = 0;  // lines chosen so far
  // The weight that row y + d of the blurred screen gives row y, and the
  // blur along a line.
  float vertical_[HEIGHT][TAPS];
  float across_[WIDTH][TAPS];
  CellReach reach_[CELLS];
  // The model of the line being chosen: the rows it reaches, summed.
  Sym line_a_[WIDTH];
  Rgb line_b_[WIDTH];
  float tie_ = 0;  // costs closer than this are equal
};

Search::Search(const Image &target, const Settings &settings)
    : settings_(settings),
      rate_(static_cast<float>(settings.rate)),
      blurred_target_(blur(target)),
      metric_(static_cast<size_t>(WIDTH * HEIGHT)),
      current_(target.pixels),
      error_(static_cast<size_t>(WIDTH * HEIGHT)),
      weighted_(static_cast<size_t>(WIDTH * HEIGHT)),
      bias_(static_cast<size_t>(WIDTH * HEIGHT)),
      refitted_(static_cast<size_t>(WIDTH * HEIGHT), false),
      screen_(static_cast<size_t>(hires::PICTURE_BYTES), PIXELS) {
  assert(target.width == WIDTH && target.height == HEIGHT);
  assert(settings.beam >= 1 && settings.passes >= 0 && settings.rate >= 0);
  const MetricTable &table = metric_table();
  prepared_.resize(metric_.size());
  for (size_t i = 0; i < metric_.size(); ++i) {
    const Rgb &p = blurred_target_.pixels[i];
    metric_[i] = table.at(p);
    prepared_[i] = prepare_target(p);
  }
  for (int y = 0; y < HEIGHT; ++y)
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) vertical_[y][d + BLUR_RADIUS] = blur_weight(y + d, y, HEIGHT);
  for (int x = 0; x < WIDTH; ++x)
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) across_[x][d + BLUR_RADIUS] = blur_weight(x, x + d, WIDTH);
  for (int c = 0; c < CELLS; ++c) {
    CellReach &r = reach_[c];
    r.first = std::max(0, CELL * c - BLUR_RADIUS);
    r.outputs = std::min(WIDTH - 1, CELL * c + CELL - 1 + BLUR_RADIUS) - r.first + 1;
    assert(r.outputs <= MAX_OUTPUTS);
    for (int o = 0; o < r.outputs; ++o)
      for (int k = 0; k < CELL; ++k) {
        r.wk[o][k] = blur_weight(r.first + o, CELL * c + k, WIDTH);
        r.wp[o][k] = c > 0 ? blur_weight(r.first + o, CELL * (c - 1) + k, WIDTH) : 0.0f;
      }
  }
}

// Changing line y by D (a row of colour steps) changes the objective by the
// sum over x of o' A_x o + 2 b_x . o, o = (D blurred along the line) at x,
// where A and b gather the rows that line y reaches.
void Search::model_line(int y) {
  float scale = 0;
  for (int x = 0; x < WIDTH; ++x) {
    Sym a;
    Rgb b;
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
      const float w = vertical_[y][d + BLUR_RADIUS];
      if (w == 0) continue;
      a += (w * w) * metric_[at(x, y + d)];
      b += w * weighted_[at(x, y + d)];
    }
    line_a_[x] = a;
    line_b_[x] = b;
    scale = std::max(scale, a.xx + a.yy + a.zz);
  }
  // One pixel changed by one colour step moves the objective by about a
  // hundredth of the largest weight or more; rounding moves it by about
  // a millionth.
  tie_ = 1e-4f * scale;
}

void Search::model_cell(int y, int c, CellModel &m) const {
  const CellReach &r = reach_[c];
  const int n = r.outputs;
  const Sym *a = &line_a_[r.first];
  const Rgb *b = &line_b_[r.first];
  Rgb r0_prev[CELL];
  for (int k = 0; k < CELL; ++k) {
    m.r0[k] = current_[at(CELL * c + k, y)];
    r0_prev[k] = c > 0 ? current_[at(CELL * (c - 1) + k, y)] : Rgb{};
  }
  // One colour everywhere moves output o by v0 = S P - rho, S the sum of
  // its weights and rho the weighted sum of the cell as it stands; with
  // w = A v0 + b its score is v0 . w + b . v0.
  for (int col = 0; col < 8; ++col) {
    m.solid[col] = 0;
    for (int k = 0; k < CELL; ++k) m.wsum[k][col] = {};
  }
  for (int o = 0; o < n; ++o) {
    float s = 0;
    Rgb rho{};
    for (int k = 0; k < CELL; ++k) {
      s += r.wk[o][k];
      rho += r.wk[o][k] * m.r0[k];
    }
    const Sym &ao = a[o];
    const Rgb base = b[o] - ao * rho;
    const Rgb column[3] = {{ao.xx, ao.xy, ao.xz}, {ao.xy, ao.yy, ao.yz}, {ao.xz, ao.yz, ao.zz}};
    for (int col = 0; col < 8; ++col) {
      Rgb ap{};
      for (int ch = 0; ch < 3; ++ch)
        if (col & (1 << ch)) ap += column[ch];
      const Rgb v0 = s * colour(col) - rho;
      const Rgb w = s * ap + base;
      m.solid[col] += dot(v0, w) + dot(b[o], v0);
      for (int k = 0; k < CELL; ++k)
        if (r.wk[o][k] != 0) m.wsum[k][col] += r.wk[o][k] * w;
    }
  }
  // Pairs of the cell's pixels, on the 13 steps.
  for (int k = 0; k < CELL; ++k)
    for (int j = k; j < CELL; ++j) {
      Sym s;
      for (int o = 0; o < n; ++o)
        if (r.wk[o][k] != 0 && r.wk[o][j] != 0) s += (r.wk[o][k] * r.wk[o][j]) * a[o];
      for (int i = 0; i < STEPS; ++i) m.form[i][k][j] = dot(PAIR.steps[i], s * PAIR.steps[i]);
    }
  std::fill(std::begin(m.made), std::end(m.made), false);
  // Through the outputs both reach, a change dp_j of the previous cell's
  // pixel j adds 2 (sum over outputs of wk wp A) dp_j . d_k to the score
  // of a change d_k of pixel k.
  for (int k = 0; k < CELL; ++k)
    for (int j = k; j < CELL; ++j) {
      Sym s;
      for (int o = 0; o < n; ++o)
        if (r.wk[o][k] != 0 && r.wp[o][j] != 0) s += (2 * r.wk[o][k] * r.wp[o][j]) * a[o];
      for (int col = 0; col < 8; ++col) m.through[k][j][col] = s * (colour(col) - r0_prev[j]);
    }
}

void Search::carry(const CellModel &m, const Hypothesis &h, int c, Carry &k) const {
  k = Carry{};
  if (c == 0) return;
  for (int i = 0; i < CELL; ++i) {
    Rgb beta{};
    for (int j = i; j < CELL; ++j) beta += m.through[i][j][h.colours[j]];
    k.beta[i] = beta;
    k.beta_sum += beta;
    k.beta_r0 += dot(beta, m.r0[i]);
  }
}

// Chooses line y against the screen as it stands; returns the change of the
// objective (plus the rate times the encoded bytes the line adds, with a
// rate).
float Search::choose_line(int y, std::uint8_t *bytes) {
  model_line(y);
  const bool colour_mode = settings_.mode == Mode::colour;
  const bool alternate = settings_.mode == Mode::alternate;
  const int line_ink = alternate ? settings_.inks[y % 2] : 7;
  const bool with_rate = rate_ > 0;
  // With a rate a state has two slots: the last byte alone, or in a run.
  const int slots = with_rate ? 2 * STATES : STATES;
  std::array<Hypothesis, 2 * STATES> now_store, next_store;
  Hypothesis *now = now_store.data(), *next = next_store.data();
  std::array<std::array<std::uint8_t, 2>, CELLS * 2 * STATES> back;  // previous slot, byte
  Hypothesis start;
  start.cost = 0;
  start.run = with_rate ? run_before(y) : 0;
  start.last = y > 0 ? screen_[static_cast<size_t>(y * CELLS - 1)] : 0;
  now[START_STATE] = start;

  CellModel m;
  for (int c = 0; c < CELLS; ++c) {
    model_cell(y, c, m);
    for (int slot = 0; slot < slots; ++slot) next[slot].cost = INF;
    // Only the best few paths go on: the best path of a line is nearly
    // always among them at every cell boundary.
    float limit = INF;
    {
      float costs[2 * STATES];
      int live = 0;
      for (int slot = 0; slot < slots; ++slot)
        if (now[slot].cost < INF) costs[live++] = now[slot].cost;
      if (live > settings_.beam) {
        std::nth_element(costs, costs + settings_.beam - 1, costs + live);
        // Paths as good as the last one kept go on too: cells that look
        // the same from several states (an attribute shows paper whatever
        // ink it sets) tie, up to rounding, and the state that pays off
        // later may be any of them. Rounding stays far below tie_, any real
        // difference far above.
        limit = costs[settings_.beam - 1] + tie_;
      }
    }
    for (int slot = 0; slot < slots; ++slot) {
      const Hypothesis &h = now[slot];
      if (!(h.cost <= limit)) continue;
      const int state = slot % STATES;
      Carry k;
      carry(m, h, c, k);
      auto offer = [&](float score, std::uint8_t b, int to, const std::uint8_t *colours) {
        const bool repeat = with_rate && h.run > 0 && b == h.last;
        const float cost = h.cost + score + (with_rate ? rate_ * static_cast<float>(repeat ? run_step(h.run) : 1) : 0.0f);
        const int run = repeat ? h.run + 1 : 1;
        const int to_slot = with_rate && run >= 2 ? to + STATES : to;
        Hypothesis &n = next[to_slot];
        if (!(cost < n.cost)) return;
        n.cost = cost;
        n.run = run;
        n.last = b;
        std::memcpy(n.colours, colours, CELL);
        back[static_cast<size_t>(c * slots + to_slot)] = {static_cast<std::uint8_t>(slot), b};
      };
      std::uint8_t colours[CELL];
      int to;
      if (alternate && c == 0 && line_ink != 7) {
        const std::uint8_t b = static_cast<std::uint8_t>(line_ink);
        const float score = byte_score(m, k, b, state, to, colours);
        offer(score, b, to, colours);
        continue;
      }
      const int ink = state >> 3, paper = state & 7;
      // The best pixel byte, and the best inverted one.
      for (int inverted = 0; inverted <= (colour_mode ? 1 : 0); ++inverted) {
        const int fg = inverted ? ink ^ 7 : ink, bg = inverted ? paper ^ 7 : paper;
        if (fg == bg) {
          std::memset(colours, fg, CELL);
          offer(solid_score(m, k, fg), static_cast<std::uint8_t>(PIXELS | (inverted ? INVERSE : 0)), state, colours);
          continue;
        }
        const int p = PAIR.index[fg][bg];
        int pattern;
        const float score = best_pattern(m, k, p, pattern);
        for (int j = 0; j < CELL; ++j)
          colours[j] = static_cast<std::uint8_t>((pattern & (1 << j)) ? PAIR.a[p] : PAIR.b[p]);
        offer(score, pixel_byte(p, pattern, fg, inverted), state, colours);
      }
      if (colour_mode) {
        // Attributes show paper: the present one after an ink change, the
        // new one after a paper change; inverted, its inverse.
        float solid[8];
        for (int col = 0; col < 8; ++col) solid[col] = solid_score(m, k, col);
        for (int inverted = 0; inverted <= 1; ++inverted) {
          const std::uint8_t flag = inverted ? INVERSE : 0;
          const int shown = inverted ? paper ^ 7 : paper;
          std::memset(colours, shown, CELL);
          for (int i = 0; i < 8; ++i) offer(solid[shown], static_cast<std::uint8_t>(i | flag), i * 8 + paper, colours);
          for (int p = 0; p < 8; ++p) {
            const int s = inverted ? p ^ 7 : p;
            std::memset(colours, s, CELL);
            offer(solid[s], static_cast<std::uint8_t>((PAPER + p) | flag), ink * 8 + p, colours);
          }
        }
      }
      // The same byte again, for its run.
      const bool allowed = colour_mode || (!hires::is_attribute(h.last) && !(h.last & INVERSE));
      if (with_rate && h.run > 0 && allowed && (h.last & PIXELS || hires::is_attribute(h.last))) {
        const float score = byte_score(m, k, h.last, state, to, colours);
        offer(score, h.last, to, colours);
      }
    }
    std::swap(now, next);
  }

  // The best end, with what it does to the run that starts the next line.
  std::uint8_t head = 0;
  int head_run = 0;
  if (with_rate) head_after(y, head, head_run);
  int best = -1;
  float best_cost = INF;
  for (int slot = 0; slot < slots; ++slot) {
    const Hypothesis &h = now[slot];
    if (h.cost == INF) continue;
    float cost = h.cost;
    if (with_rate && head_run > 0 && h.last == head)
      cost += rate_ * static_cast<float>(run_cost(h.run + head_run) - run_cost(h.run) - run_cost(head_run));
    if (cost < best_cost) best_cost = cost, best = slot;
  }
  assert(best >= 0);
  for (int c = CELLS - 1; c >= 0; --c) {
    const auto &b = back[static_cast<size_t>(c * slots + best)];
    bytes[c] = b[1];
    best = b[0];
  }
  return best_cost;
}

// Equal bytes at the end of the screen before line y.
int Search::run_before(int y) const {
  const int end = y * CELLS;
  if (end == 0) return 0;
  const std::uint8_t b = screen_[static_cast<size_t>(end - 1)];
  int n = 0;
  for (int i = end - 1; i >= 0 && screen_[static_cast<size_t>(i)] == b; --i) ++n;
  return n;
}

// The run of equal bytes that starts the screen after line y, when that
// line is chosen already.
void Search::head_after(int y, std::uint8_t &byte, int &run) const {
  run = 0;
  if (y + 1 >= chosen_) return;
  const int from = (y + 1) * CELLS;
  byte = screen_[static_cast<size_t>(from)];
  for (int i = from; i < hires::PICTURE_BYTES && screen_[static_cast<size_t>(i)] == byte; ++i) ++run;
}

// The encoded bytes that line y adds, counted as choose_line counts them.
float Search::line_rate(int y, const std::uint8_t *bytes) const {
  int run = run_before(y);
  std::uint8_t last = y > 0 ? screen_[static_cast<size_t>(y * CELLS - 1)] : 0;
  int total = 0;
  for (int c = 0; c < CELLS; ++c) {
    if (run > 0 && bytes[c] == last) {
      total += run_step(run);
      ++run;
    } else {
      total += 1;
      run = 1;
      last = bytes[c];
    }
  }
  std::uint8_t head = 0;
  int head_run = 0;
  head_after(y, head, head_run);
  if (head_run > 0 && last == head) total += run_cost(run + head_run) - run_cost(run) - run_cost(head_run);
  return static_cast<float>(total);
}

void Search::apply_line(int y, const std::uint8_t *bytes) {
  std::memcpy(&screen_[static_cast<size_t>(y * CELLS)], bytes, CELLS);
  std::uint8_t colours[WIDTH];
  hires::line_colours(bytes, colours);
  Rgb change[WIDTH];
  for (int x = 0; x < WIDTH; ++x) {
    const Rgb now = colour(colours[x]);
    change[x] = now - current_[at(x, y)];
    current_[at(x, y)] = now;
  }
  Rgb along[WIDTH];
  for (int x = 0; x < WIDTH; ++x) {
    Rgb s{};
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d)
      if (x + d >= 0 && x + d < WIDTH) s += across_[x][d + BLUR_RADIUS] * change[x + d];
    along[x] = s;
  }
  for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
    const float w = vertical_[y][d + BLUR_RADIUS];
    if (w == 0) continue;
    for (int x = 0; x < WIDTH; ++x) {
      if (along[x].r == 0 && along[x].g == 0 && along[x].b == 0) continue;
      const size_t i = at(x, y + d);
      error_[i] += w * along[x];
      weighted_[i] = metric_[i] * error_[i] + bias_[i];
      refitted_[i] = false;
    }
  }
}

// Fits the model to the screen as it stands: each pixel's weights become the
// local form at the colour it shows, scaled so that the model gives its
// real CIEDE2000 difference, squared. Alone, the model is a bowl centred
// on the target; with `real_slope` its slope at the colour shown becomes
// the real slope of that square. In dark colours, where lightness changes
// fastest with light, the real difference is far from a bowl and its slope
// points elsewhere.
void Search::refit(bool real_slope) {
  const MetricTable &table = metric_table();
  constexpr float H = 1e-3f;  // the step of the slope's differences, in linear light
  // A pixel whose error has not moved since it was fitted the same way
  // would be fitted to the same values.
  const bool all = static_cast<int>(real_slope) != fitted_slope_;
  fitted_slope_ = real_slope;
  for (size_t i = 0; i < metric_.size(); ++i) {
    if (!all && refitted_[i]) continue;
    refitted_[i] = true;
    const Rgb &t = blurred_target_.pixels[i];
    const Rgb &e = error_[i];
    const Rgb shown = t + e;
    const Sym w = table.at(shown);
    const float model = dot(e, w * e);
    // With the slope, the difference itself rides in the fourth lane of
    // the steps up.
    std::array<float, 4> up{}, down{};
    if (real_slope) {
      up = differences(i, {shown + Rgb{H, 0, 0}, shown + Rgb{0, H, 0}, shown + Rgb{0, 0, H}, shown});
      down = differences(i, {shown - Rgb{H, 0, 0}, shown - Rgb{0, H, 0}, shown - Rgb{0, 0, H}, shown});
    }
    const float real = real_slope ? up[3] : difference(i, shown);
    float scale = 1;
    if (model > 1e-6f) scale = std::clamp(real * real / model, 0.05f, 20.0f);
    metric_[i] = scale * w;
    bias_[i] = {};
    if (real_slope) {
      // The model's linear term is half its slope (o'Ao + 2b.o): half the
      // real slope of the square, by central differences.
      auto half_slope = [&](int ch) { return (up[ch] * up[ch] - down[ch] * down[ch]) / (4 * H); };
      bias_[i] = Rgb{half_slope(0), half_slope(1), half_slope(2)} - metric_[i] * e;
    }
    weighted_[i] = metric_[i] * e + bias_[i];
  }
}

void Search::first_pass() {
  std::uint8_t bytes[CELLS];
  for (int y = 0; y < HEIGHT; ++y) {
    choose_line(y, bytes);
    apply_line(y, bytes);
    chosen_ = y + 1;
  }
}

void Search::start_from(const std::vector<std::uint8_t> &screen) {
  assert(screen.size() == static_cast<size_t>(hires::PICTURE_BYTES));
  for (int y = 0; y < HEIGHT; ++y) apply_line(y, &screen[static_cast<size_t>(y * CELLS)]);
  chosen_ = HEIGHT;
}

void Search::improve() {
  std::uint8_t bytes[CELLS];
  const bool exact = settings_.figure_decides;
  if (exact) exact_all();
  for (int pass = 0; pass < settings_.passes; ++pass) {
    // The first pass starts far from any good screen, where the bowl's
    // pull towards the target serves better than the slope at the screen.
    refit(exact && pass > 0);
    bool changed = false;
    // Up and down in turn.
    for (int i = 0; i < HEIGHT; ++i) {
      const int y = pass % 2 == 0 ? HEIGHT - 1 - i : i;
      std::uint8_t *line = &screen_[static_cast<size_t>(y * CELLS)];
      const float old_rate = rate_ > 0 ? rate_ * line_rate(y, line) : 0.0f;
      // The model proposes, the figure decides.
      if (choose_line(y, bytes) - old_rate < 0 && std::memcmp(bytes, line, CELLS) != 0 &&
          (!exact || exact_gain(exact_line_change(y, bytes), line_rate(y, bytes) - line_rate(y, line)) < 0)) {
        apply_line(y, bytes);
        if (exact) exact_refresh(y, 0, WIDTH - 1);
        changed = true;
      }
    }
    if (!changed) break;
  }
}

// The change of the summed differences when pixels x0-x1 of line y change
// by `change` (indexed by x; the pixels outside x0-x1 stay).
Search::Exact Search::exact_change(int y, int x0, int x1, const Rgb *change) const {
  float total = 0, before = 0;
  int reached = 0;
  Fours fours(prepared_);
  auto sum = [&](size_t i, float e) { total += e - difference_[i]; };
  for (int x = std::max(0, x0 - BLUR_RADIUS); x <= std::min(WIDTH - 1, x1 + BLUR_RADIUS); ++x) {
    Rgb along{};
    for (int j = std::max(x0, x - BLUR_RADIUS); j <= std::min(x1, x + BLUR_RADIUS); ++j)
      along += across_[x][j - x + BLUR_RADIUS] * change[j];
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
      const float w = vertical_[y][d + BLUR_RADIUS];
      if (w == 0) continue;
      const size_t i = at(x, y + d);
      fours.add(i, blurred_target_.pixels[i] + error_[i] + w * along, sum);
      before += difference_[i];
      ++reached;
    }
  }
  fours.flush(sum);
  return {total, byte_weight(before, reached)};
}

void Search::exact_cell_changes(int y, int c, int n, const Rgb (*changes)[CELL], Exact *out) const {
  const CellReach &r = reach_[c];
  float before = 0;
  int reached = 0;
  for (int k = 0; k < n; ++k) out[k] = {};
  for (int o = 0; o < r.outputs; ++o) {
    Rgb along[2 * PATTERNS];
    for (int k = 0; k < n; ++k) {
      Rgb a{};
      for (int j = 0; j < CELL; ++j) a += r.wk[o][j] * changes[k][j];
      along[k] = a;
    }
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
      const float w = vertical_[y][d + BLUR_RADIUS];
      if (w == 0) continue;
      const size_t i = at(r.first + o, y + d);
      const Rgb shown = blurred_target_.pixels[i] + error_[i];
      // Four at a time: one target, four colours.
      for (int k = 0; k < n; k += 4) {
        std::array<Rgb, 4> four;
        for (int q = 0; q < 4; ++q) four[q] = shown + w * along[std::min(k + q, n - 1)];
        const std::array<float, 4> e = differences(i, four);
        for (int q = 0; q < 4 && k + q < n; ++q) out[k + q].change += e[q] - difference_[i];
      }
      before += difference_[i];
      ++reached;
    }
  }
  for (int k = 0; k < n; ++k) out[k].byte = byte_weight(before, reached);
}

// exact_change for line y showing `bytes`.
Search::Exact Search::exact_line_change(int y, const std::uint8_t *bytes) const {
  std::uint8_t colours[WIDTH];
  hires::line_colours(bytes, colours);
  Rgb change[WIDTH];
  int x0 = WIDTH, x1 = -1;
  for (int x = 0; x < WIDTH; ++x) {
    change[x] = colour(colours[x]) - current_[at(x, y)];
    if (change[x].r != 0 || change[x].g != 0 || change[x].b != 0) x0 = std::min(x0, x), x1 = x;
  }
  return x1 < 0 ? Exact{} : exact_change(y, x0, x1, change);
}

void Search::exact_all() {
  difference_.assign(metric_.size(), 0.0f);
  Fours fours(prepared_);
  auto keep = [&](size_t i, float e) { difference_[i] = e; };
  for (size_t i = 0; i < metric_.size(); ++i) fours.add(i, blurred_target_.pixels[i] + error_[i], keep);
  fours.flush(keep);
}

// The differences that pixels x0-x1 of line y reach, after they changed.
void Search::exact_refresh(int y, int x0, int x1) {
  Fours fours(prepared_);
  auto keep = [&](size_t i, float e) { difference_[i] = e; };
  for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
    if (vertical_[y][d + BLUR_RADIUS] == 0) continue;
    for (int x = std::max(0, x0 - BLUR_RADIUS); x <= std::min(WIDTH - 1, x1 + BLUR_RADIUS); ++x) {
      const size_t i = at(x, y + d);
      fours.add(i, blurred_target_.pixels[i] + error_[i], keep);
    }
  }
  fours.flush(keep);
}

// The model ranks each cell's pixel bytes, and the best few are measured by
// the figure itself: the model is quadratic, the figure is not (most of all
// in dark colours, where lightness changes fastest), so the model's best
// byte is often not the figure's. Attributes stay where the search put them.
void Search::polish() {
  if (settings_.polish <= 0) return;
  exact_all();
  const bool colour_mode = settings_.mode == Mode::colour;
  const int wanted = std::max(1, settings_.polish_candidates);
  for (int pass = 0; pass < settings_.polish; ++pass) {
    refit(true);
    bool changed = false;
    for (int y = 0; y < HEIGHT; ++y) {
      std::uint8_t *line = &screen_[static_cast<size_t>(y * CELLS)];
      model_line(y);
      int state = START_STATE;
      Hypothesis before;  // the previous cell's colours, for the model's carry
      CellModel m;
      for (int c = 0; c < CELLS; ++c) {
        const std::uint8_t old = line[c];
        std::uint8_t shown[CELL];
        if (hires::is_attribute(old) || (settings_.mode == Mode::alternate && c == 0)) {
          state = apply_byte(old, state, shown);
          std::memcpy(before.colours, shown, CELL);
          continue;
        }
        model_cell(y, c, m);
        Carry k;
        carry(m, before, c, k);
        // The model's scores of every pixel byte in this state.
        struct Option {
          float score;
          std::uint8_t byte;
        };
        Option options[2 * PATTERNS];
        int count = 0;
        const int ink = state >> 3, paper = state & 7;
        for (int inverted = 0; inverted <= (colour_mode ? 1 : 0); ++inverted) {
          const int fg = inverted ? ink ^ 7 : ink, bg = inverted ? paper ^ 7 : paper;
          const std::uint8_t flag = inverted ? INVERSE : 0;
          if (fg == bg) {
            options[count++] = {solid_score(m, k, fg), static_cast<std::uint8_t>(PIXELS | flag)};
            continue;
          }
          const int p = PAIR.index[fg][bg];
          const float *t = pair_table(m, p);
          const Rgb delta = colour(PAIR.a[p]) - colour(PAIR.b[p]);
          float gamma[CELL];
          for (int j = 0; j < CELL; ++j) gamma[j] = dot(k.beta[j], delta);
          const float base = carried(k, PAIR.b[p]);
          for (int pattern = 0; pattern < PATTERNS; ++pattern) {
            float v = t[(pattern & 7) * 8 + (pattern >> 3)] + base;
            for (int j = 0; j < CELL; ++j)
              if (pattern & (1 << j)) v += gamma[j];
            options[count++] = {v, pixel_byte(p, pattern, fg, inverted)};
          }
        }
        const int measured = std::min(wanted, count);
        std::partial_sort(options, options + measured, options + count,
                          [](const Option &a, const Option &b) { return a.score < b.score; });
        // The candidates measured, all in one sweep of the pixels they reach.
        std::uint8_t tried[2 * PATTERNS];
        Rgb changes[2 * PATTERNS][CELL];
        int n = 0;
        for (int i = 0; i < measured; ++i) {
          if (options[i].byte == old) continue;
          std::uint8_t colours[CELL];
          apply_byte(options[i].byte, state, colours);
          for (int j = 0; j < CELL; ++j) changes[n][j] = colour(colours[j]) - current_[at(CELL * c + j, y)];
          tried[n++] = options[i].byte;
        }
        Exact exact[2 * PATTERNS];
        exact_cell_changes(y, c, n, changes, exact);
        float best = 0;
        std::uint8_t best_byte = old;
        const float old_bytes = rate_ > 0 ? line_rate(y, line) : 0.0f;
        for (int i = 0; i < n; ++i) {
          float added = 0;
          if (rate_ > 0) {
            line[c] = tried[i];
            added = line_rate(y, line) - old_bytes;
            line[c] = old;
          }
          const float v = exact_gain(exact[i], added);
          if (v < best) best = v, best_byte = tried[i];
        }
        // Changes as small as rounding are no changes.
        if (best < -1e-3f) {
          line[c] = best_byte;
          apply_line(y, line);
          exact_refresh(y, CELL * c, CELL * c + CELL - 1);
          model_line(y);
          changed = true;
        }
        state = apply_byte(line[c], state, shown);
        std::memcpy(before.colours, shown, CELL);
      }
    }
    if (!changed) break;
  }
}

}  // namespace

Settings fast_settings(Settings s) {
  s.passes = 1;
  s.beam = 4;
  s.figure_decides = false;
  s.polish = 0;
  return s;
}

std::vector<std::uint8_t> convert(const Image &target, const Settings &settings,
                                  const std::vector<std::uint8_t> *start) {
  assert(settings.inks[0] >= 0 && settings.inks[0] < 8 && settings.inks[1] >= 0 && settings.inks[1] < 8);
  Search search(target, settings);
  if (start != nullptr) search.start_from(*start);
  else search.first_pass();
  search.improve();
  search.polish();
  return search.screen();
}

}  // namespace picture
