#include "picture/passes.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <vector>

#include "picture/exact.h"
#include "picture/lines.h"

namespace picture::detail {

Span apply_line(SearchState &st, int y, const std::uint8_t *bytes) {
  std::memcpy(&st.screen[static_cast<size_t>(y * CELLS)], bytes, CELLS);
  std::uint8_t colours[WIDTH];
  hires::line_colours(bytes, colours);
  Rgb change[WIDTH];
  int x0 = WIDTH, x1 = -1;  // the pixels that change
  for (int x = 0; x < WIDTH; ++x) {
    const Rgb now = colour(colours[x]);
    change[x] = now - st.current[at(x, y)];
    st.current[at(x, y)] = now;
    if (change[x].r != 0 || change[x].g != 0 || change[x].b != 0) x0 = std::min(x0, x), x1 = x;
  }
  if (x1 < 0) return {};
  // Blurred pixels beyond the blur's reach of x0-x1 do not move (a polished
  // byte changes one cell of the line).
  const int from = std::max(0, x0 - BLUR_RADIUS), to = std::min(WIDTH - 1, x1 + BLUR_RADIUS);
  Rgb along[WIDTH];
  for (int x = from; x <= to; ++x) {
    Rgb s{};
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d)
      if (x + d >= 0 && x + d < WIDTH) s += st.across[x][d + BLUR_RADIUS] * change[x + d];
    along[x] = s;
  }
  for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
    const float w = st.vertical[y][d + BLUR_RADIUS];
    if (w == 0) continue;
    for (int x = from; x <= to; ++x) {
      if (along[x].r == 0 && along[x].g == 0 && along[x].b == 0) continue;
      const size_t i = at(x, y + d);
      st.error[i] += w * along[x];
      st.weighted[i] = st.metric[i] * st.error[i] + st.bias[i];
      st.refitted[i] = 0;
    }
  }
  return {x0, x1};
}

void refit(SearchState &st, bool real_slope) {
  MetricTable &table = st.metrics;
  constexpr float H = 1e-3f;  // the step of the slope's differences, in linear light
  const bool all = refits_all(st, real_slope);
  st.fitted_slope = real_slope;
  // Fits pixel i to the real difference there and, with the slope, to the
  // differences of the steps up and down (lanes 0-2 of each).
  auto fit = [&](size_t i, float real, const float *up, const float *down) {
    const Rgb &e = st.error[i];
    const Rgb shown = st.blurred_target.pixels[i] + e;
    const Sym w = table.at(shown);
    const float model = dot(e, w * e);
    float scale = 1;
    if (model > 1e-6f) scale = std::clamp(real * real / model, 0.05f, 20.0f);
    st.metric[i] = scale * w;
    st.bias[i] = {};
    if (real_slope) {
      // The model's linear term is half its slope (o'Ao + 2b.o): half the
      // real slope of the square, by central differences.
      auto half_slope = [&](int ch) { return (up[ch] * up[ch] - down[ch] * down[ch]) / (4 * H); };
      st.bias[i] = Rgb{half_slope(0), half_slope(1), half_slope(2)} - st.metric[i] * e;
    }
    st.weighted[i] = st.metric[i] * e + st.bias[i];
  };
  // Without the slope a pixel needs its difference alone: eight pixels to a
  // call, each fitted as its difference comes.
  Batch batch(st.prepared);
  auto fit_alone = [&](size_t i, float real) { fit(i, real, nullptr, nullptr); };
  for (size_t i = 0; i < st.metric.size(); ++i) {
    if (!all && st.refitted[i]) continue;
    st.refitted[i] = 1;
    const Rgb shown = st.blurred_target.pixels[i] + st.error[i];
    if (!real_slope) {
      batch.add(i, shown, fit_alone);
      continue;
    }
    // The steps up in lanes 0-2 and down in lanes 4-6, the difference
    // itself in lanes 3 and 7.
    const std::array<float, 8> lanes =
        ciede2000_fast(st.prepared[i], {shown + Rgb{H, 0, 0}, shown + Rgb{0, H, 0}, shown + Rgb{0, 0, H}, shown,
                                        shown - Rgb{H, 0, 0}, shown - Rgb{0, H, 0}, shown - Rgb{0, 0, H}, shown});
    fit(i, lanes[3], &lanes[0], &lanes[4]);
  }
  batch.flush(fit_alone);
}

// A pixel whose error has not moved since it was fitted the same way
// would be fitted to the same values.
bool refits_all(const SearchState &st, bool real_slope) { return static_cast<int>(real_slope) != st.fitted_slope; }

void first_pass(SearchState &st) {
  std::uint8_t bytes[CELLS];
  for (int y = 0; y < HEIGHT; ++y) {
    choose_line(st, y, bytes);
    apply_line(st, y, bytes);
    st.chosen = y + 1;
  }
}

void start_from(SearchState &st, const std::vector<std::uint8_t> &screen) {
  assert(screen.size() == static_cast<size_t>(hires::PICTURE_BYTES));
  for (int y = 0; y < HEIGHT; ++y) apply_line(st, y, &screen[static_cast<size_t>(y * CELLS)]);
  st.chosen = HEIGHT;
}

namespace {

// When the rows each line's choice reads last moved, and what it read of
// the screen's runs: a line whose rows and runs are as they were when it
// was last chosen would be chosen the same way again, and was kept as it
// was (else its own rows moved).
class Chosen {
 public:
  // Line y's choice reads the model, error and differences of rows
  // y - BLUR_RADIUS to y + BLUR_RADIUS, the line's bytes (which move its
  // rows when they change), and the runs it continues and runs into.
  struct Runs {
    int before = 0, after = 0;
    std::uint8_t last = 0, head = 0;
    bool operator==(const Runs &) const = default;
  };
  static Runs runs(const SearchState &st, int y) {
    Runs r;
    r.before = run_before(st, y);
    r.last = y > 0 ? st.screen[static_cast<size_t>(y * CELLS - 1)] : 0;
    head_after(st, y, r.head, r.after);
    return r;
  }
  bool still(const SearchState &st, int y) const {
    const size_t line = static_cast<size_t>(y);
    if (when_[line] == 0) return false;
    for (int r = std::max(0, y - BLUR_RADIUS); r <= std::min(HEIGHT - 1, y + BLUR_RADIUS); ++r)
      if (moved_[static_cast<size_t>(r)] >= when_[line]) return false;
    return runs_[line] == runs(st, y);
  }
  void chose(const SearchState &st, int y) {
    when_[static_cast<size_t>(y)] = now_;
    runs_[static_cast<size_t>(y)] = runs(st, y);
  }
  void move_row(int row) { moved_[static_cast<size_t>(row)] = now_; }
  // Line y shows other bytes.
  void move_line(int y) {
    for (int r = std::max(0, y - BLUR_RADIUS); r <= std::min(HEIGHT - 1, y + BLUR_RADIUS); ++r) move_row(r);
    ++now_;
  }
  // Before refit(st, real_slope): the rows of the pixels it fits anew.
  void before_refit(const SearchState &st, bool real_slope) {
    const bool all = refits_all(st, real_slope);
    for (int y = 0; y < HEIGHT; ++y)
      for (int x = 0; x < WIDTH; ++x)
        if (all || !st.refitted[at(x, y)]) {
          move_row(y);
          break;
        }
    ++now_;
  }

 private:
  std::uint64_t now_ = 1;
  std::vector<std::uint64_t> when_ = std::vector<std::uint64_t>(HEIGHT, 0), moved_ = std::vector<std::uint64_t>(HEIGHT, 0);
  std::vector<Runs> runs_ = std::vector<Runs>(HEIGHT);
};

}  // namespace

void improve(SearchState &st) {
  std::uint8_t bytes[CELLS];
  const bool exact = st.settings.figure_decides;
  if (exact) exact_all(st);
  Chosen chosen;
  for (int pass = 0; pass < st.settings.passes; ++pass) {
    // The first pass starts far from any good screen, where the bowl's
    // pull towards the target serves better than the slope at the screen.
    const bool real_slope = exact && pass > 0;
    chosen.before_refit(st, real_slope);
    refit(st, real_slope);
    bool changed = false;
    // Up and down in turn.
    for (int i = 0; i < HEIGHT; ++i) {
      const int y = pass % 2 == 0 ? HEIGHT - 1 - i : i;
      if (st.reuse && chosen.still(st, y)) continue;
      chosen.chose(st, y);
      std::uint8_t *line = &st.screen[static_cast<size_t>(y * CELLS)];
      const float old_rate = st.rate > 0 ? st.rate * line_rate(st, y, line) : 0.0f;
      // The model proposes, the figure decides.
      if (choose_line(st, y, bytes) - old_rate < 0 && std::memcmp(bytes, line, CELLS) != 0 &&
          (!exact || exact_gain(exact_line_change(st, y, bytes), line_rate(st, y, bytes) - line_rate(st, y, line)) < 0)) {
        const Span moved = apply_line(st, y, bytes);
        // Beyond the blur's reach of the pixels that changed, the differences stand.
        if (exact && moved.last >= 0) exact_refresh(st, y, moved.first, moved.last);
        chosen.move_line(y);
        changed = true;
      }
    }
    if (!changed) break;
  }
}

}  // namespace picture::detail
