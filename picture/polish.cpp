#include "picture/polish.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "picture/exact.h"
#include "picture/lines.h"
#include "picture/passes.h"

namespace picture::detail {

namespace {

// What a polish pass last measured at each cell, and when the pixels each
// cell's measure reads last moved: a cell whose reach has not moved since
// it was measured would measure the same candidates to the same changes.
// Only the rate, which reads the whole line and its neighbours' runs, is
// counted again.
class Measured {
 public:
  explicit Measured(size_t most)
      : most_(most),
        count_(static_cast<size_t>(HEIGHT * CELLS), -1),
        when_(static_cast<size_t>(HEIGHT * CELLS), 0),
        moved_(static_cast<size_t>(HEIGHT * STRIPS), 0),
        tried_(static_cast<size_t>(HEIGHT * CELLS) * most),
        exact_(static_cast<size_t>(HEIGHT * CELLS) * most) {}

  // A cell's measure reads the blurred pixels of its reach (its own and the
  // blur's radius on either side, on rows y - BLUR_RADIUS to
  // y + BLUR_RADIUS), and its own and the previous cell's colours, whose
  // changes move pixels of that reach too.
  bool still(int y, int c) const {
    const size_t here = cell(y, c);
    if (count_[here] < 0) return false;
    const int first = first_strip(c), last = last_strip(c);
    for (int r = std::max(0, y - BLUR_RADIUS); r <= std::min(HEIGHT - 1, y + BLUR_RADIUS); ++r)
      for (int s = first; s <= last; ++s)
        if (moved_[strip(r, s)] >= when_[here]) return false;
    return true;
  }
  // Pixel x of row `row` moved: its model, error or difference.
  void move_pixel(int x, int row) { moved_[strip(row, x / STRIP)] = now_; }
  // A change of cell c of line y moves the blurred pixels of the same
  // reach.
  void move_cell(int y, int c) {
    const int first = first_strip(c), last = last_strip(c);
    for (int r = std::max(0, y - BLUR_RADIUS); r <= std::min(HEIGHT - 1, y + BLUR_RADIUS); ++r)
      for (int s = first; s <= last; ++s) moved_[strip(r, s)] = now_;
    ++now_;
  }
  // The candidates cell (y, c) measured and what they change.
  std::uint8_t *tried(int y, int c) { return &tried_[cell(y, c) * most_]; }
  Exact *exact(int y, int c) { return &exact_[cell(y, c) * most_]; }
  int count(int y, int c) const { return count_[cell(y, c)]; }
  // Cell (y, c) measured n candidates now.
  void measured(int y, int c, int n) {
    count_[cell(y, c)] = n;
    when_[cell(y, c)] = now_;
  }
  void tick() { ++now_; }

 private:
  // Moves are kept by strips of pixels on which every reach starts and ends.
  static constexpr int STRIP = 3;
  static_assert(CELL % STRIP == 0 && BLUR_RADIUS % STRIP == 0 && WIDTH % STRIP == 0);
  static constexpr int STRIPS = WIDTH / STRIP;
  static int first_strip(int c) { return std::max(0, CELL * c - BLUR_RADIUS) / STRIP; }
  static int last_strip(int c) { return std::min(WIDTH - 1, CELL * c + CELL - 1 + BLUR_RADIUS) / STRIP; }
  static size_t cell(int y, int c) { return static_cast<size_t>(y * CELLS + c); }
  static size_t strip(int y, int s) { return static_cast<size_t>(y * STRIPS + s); }
  size_t most_;
  std::vector<int> count_;
  std::vector<std::uint64_t> when_, moved_;
  std::vector<std::uint8_t> tried_;
  std::vector<Exact> exact_;
  std::uint64_t now_ = 1;
};

}  // namespace

void polish(SearchState &st) {
  if (st.settings.polish <= 0) return;
  exact_all(st);
  const bool colour_mode = st.settings.mode == Mode::colour;
  const int wanted = std::max(1, st.settings.polish_candidates);
  const size_t most = static_cast<size_t>(std::min(wanted, 2 * PATTERNS));
  std::vector<Rgb> changes(most * CELL);
  Measured cache(most);
  for (int pass = 0; pass < st.settings.polish; ++pass) {
    // The pixels refit is about to fit anew move.
    const bool all = refits_all(st, true);
    for (int y = 0; y < HEIGHT; ++y)
      for (int x = 0; x < WIDTH; ++x)
        if (all || !st.refitted[at(x, y)]) cache.move_pixel(x, y);
    cache.tick();
    refit(st, true);
    bool changed = false;
    for (int y = 0; y < HEIGHT; ++y) {
      std::uint8_t *line = &st.screen[static_cast<size_t>(y * CELLS)];
      bool modelled = false;  // the line's model is made when a cell first needs it
      int state = START_STATE;
      std::uint8_t before[CELL] = {};  // the previous cell's colours, for the model's carry
      CellModel m;
      for (int c = 0; c < CELLS; ++c) {
        const std::uint8_t old = line[c];
        std::uint8_t shown[CELL];
        if (hires::is_attribute(old) || (st.settings.mode == Mode::alternate && c == 0)) {
          state = apply_byte(old, state, shown);
          std::memcpy(before, shown, CELL);
          continue;
        }
        std::uint8_t *tried = cache.tried(y, c);
        Exact *exact = cache.exact(y, c);
        if (!st.reuse || !cache.still(y, c)) {
          if (!modelled) model_line(st, y), modelled = true;
          model_cell(st, y, c, m);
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
          // Equal scores in the order of their bytes, so that every standard
          // library measures the same candidates in the same order.
          std::partial_sort(options, options + measured, options + count, [](const Option &a, const Option &b) {
            return a.score < b.score || (a.score == b.score && a.byte < b.byte);
          });
          // The candidates measured, all in one sweep of the pixels they reach.
          int n = 0;
          for (int i = 0; i < measured; ++i) {
            if (options[i].byte == old) continue;
            std::uint8_t colours[CELL];
            apply_byte(options[i].byte, state, colours);
            for (int j = 0; j < CELL; ++j)
              changes[static_cast<size_t>(n * CELL + j)] = colour(colours[j]) - st.current[at(CELL * c + j, y)];
            tried[n++] = options[i].byte;
          }
          exact_cell_changes(st, y, c, n, changes.data(), exact);
          cache.measured(y, c, n);
        }
        const int n = cache.count(y, c);
        float best = 0;
        std::uint8_t best_byte = old;
        const float old_bytes = st.rate > 0 ? line_rate(st, y, line) : 0.0f;
        for (int i = 0; i < n; ++i) {
          float added = 0;
          if (st.rate > 0) {
            line[c] = tried[i];
            added = line_rate(st, y, line) - old_bytes;
            line[c] = old;
          }
          const float v = exact_gain(exact[i], added);
          if (v < best) best = v, best_byte = tried[i];
        }
        // Changes as small as rounding are no changes.
        if (best < -1e-3f) {
          line[c] = best_byte;
          apply_line(st, y, line);
          exact_refresh(st, y, CELL * c, CELL * c + CELL - 1);
          if (modelled)
            model_span(st, y, std::max(0, CELL * c - BLUR_RADIUS),
                       std::min(WIDTH - 1, CELL * c + CELL - 1 + BLUR_RADIUS));
          cache.move_cell(y, c);
          changed = true;
        }
        state = apply_byte(line[c], state, shown);
        std::memcpy(before, shown, CELL);
      }
    }
    if (!changed) break;
  }
}

}  // namespace picture::detail
