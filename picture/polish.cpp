#include "picture/polish.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "picture/exact.h"
#include "picture/lines.h"
#include "picture/passes.h"

namespace picture::detail {

void polish(SearchState &st) {
  if (st.settings.polish <= 0) return;
  exact_all(st);
  const bool colour_mode = st.settings.mode == Mode::colour;
  const int wanted = std::max(1, st.settings.polish_candidates);
  // Room for the candidates a cell measures, made once: the arrays are
  // too large to clear at every cell.
  const size_t most = static_cast<size_t>(std::min(wanted, 2 * PATTERNS));
  std::vector<std::uint8_t> tried(most);
  std::vector<Rgb> changes(most * CELL);
  std::vector<Exact> exact(most);
  for (int pass = 0; pass < st.settings.polish; ++pass) {
    refit(st, true);
    bool changed = false;
    for (int y = 0; y < HEIGHT; ++y) {
      std::uint8_t *line = &st.screen[static_cast<size_t>(y * CELLS)];
      model_line(st, y);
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
          tried[static_cast<size_t>(n++)] = options[i].byte;
        }
        exact_cell_changes(st, y, c, n, changes.data(), exact.data());
        float best = 0;
        std::uint8_t best_byte = old;
        const float old_bytes = st.rate > 0 ? line_rate(st, y, line) : 0.0f;
        for (int i = 0; i < n; ++i) {
          float added = 0;
          if (st.rate > 0) {
            line[c] = tried[static_cast<size_t>(i)];
            added = line_rate(st, y, line) - old_bytes;
            line[c] = old;
          }
          const float v = exact_gain(exact[static_cast<size_t>(i)], added);
          if (v < best) best = v, best_byte = tried[static_cast<size_t>(i)];
        }
        // Changes as small as rounding are no changes.
        if (best < -1e-3f) {
          line[c] = best_byte;
          apply_line(st, y, line);
          exact_refresh(st, y, CELL * c, CELL * c + CELL - 1);
          model_span(st, y, std::max(0, CELL * c - BLUR_RADIUS), std::min(WIDTH - 1, CELL * c + CELL - 1 + BLUR_RADIUS));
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
