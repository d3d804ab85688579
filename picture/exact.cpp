#include "picture/exact.h"

namespace picture::detail {

Exact exact_change(const SearchState &st, int y, int x0, int x1, const Rgb *change) {
  float total = 0, before = 0;
  int reached = 0;
  Batch fours(st.prepared);
  auto sum = [&](size_t i, float e) { total += e - st.difference[i]; };
  for (int x = std::max(0, x0 - BLUR_RADIUS); x <= std::min(WIDTH - 1, x1 + BLUR_RADIUS); ++x) {
    Rgb along{};
    for (int j = std::max(x0, x - BLUR_RADIUS); j <= std::min(x1, x + BLUR_RADIUS); ++j)
      along += st.across[x][j - x + BLUR_RADIUS] * change[j];
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
      const float w = st.vertical[y][d + BLUR_RADIUS];
      if (w == 0) continue;
      const size_t i = at(x, y + d);
      // A pixel the change leaves as it is keeps its difference.
      if (along.r != 0 || along.g != 0 || along.b != 0)
        fours.add(i, st.blurred_target.pixels[i] + st.error[i] + w * along, sum);
      before += st.difference[i];
      ++reached;
    }
  }
  fours.flush(sum);
  return {total, byte_weight(st, before, reached)};
}

namespace {

// Candidates' colours at pixels, eight to a call, each result added to its
// candidate's change in the order they were added.
struct CandidateLanes {
  int n = 0;
  size_t pixel[8] = {};
  std::array<Rgb, 8> shown{};
  int who[8] = {};
  void flush(const SearchState &st, Exact *out) {
    if (n == 0) return;
    std::array<const PreparedLab *, 8> t;
    for (int q = 0; q < 8; ++q) {
      const int from = q < n ? q : 0;  // the empty lanes repeat the first
      t[static_cast<size_t>(q)] = &st.prepared[pixel[from]];
      if (q >= n) shown[static_cast<size_t>(q)] = shown[0];
    }
    const std::array<float, 8> e = ciede2000_fast(t, shown);
    for (int q = 0; q < n; ++q) out[who[q]].change += e[static_cast<size_t>(q)] - st.difference[pixel[q]];
    n = 0;
  }
};

}  // namespace

void exact_cell_changes(const SearchState &st, int y, int c, int n, const Rgb *changes, Exact *out) {
  const CellReach &r = st.reach[c];
  CandidateLanes lanes;
  float before = 0;
  int reached = 0;
  for (int k = 0; k < n; ++k) out[k] = {};
  Rgb along[2 * PATTERNS];
  for (int o = 0; o < r.outputs; ++o) {
    for (int k = 0; k < n; ++k) {
      Rgb a{};
      for (int j = 0; j < CELL; ++j) a += r.wk[o][j] * changes[k * CELL + j];
      along[k] = a;
    }
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
      const float w = st.vertical[y][d + BLUR_RADIUS];
      if (w == 0) continue;
      const size_t i = at(r.first + o, y + d);
      const Rgb shown = st.blurred_target.pixels[i] + st.error[i];
      // A candidate that leaves this pixel as it is changes nothing here
      // (its difference is the one kept); the others go eight to a call,
      // each lane with its own pixel.
      for (int k = 0; k < n; ++k) {
        const Rgb &a = along[k];
        if (a.r == 0 && a.g == 0 && a.b == 0) continue;
        lanes.pixel[lanes.n] = i;
        lanes.shown[static_cast<size_t>(lanes.n)] = shown + w * a;
        lanes.who[lanes.n] = k;
        if (++lanes.n == 8) lanes.flush(st, out);
      }
      before += st.difference[i];
      ++reached;
    }
  }
  lanes.flush(st, out);
  for (int k = 0; k < n; ++k) out[k].byte = byte_weight(st, before, reached);
}

Exact exact_line_change(const SearchState &st, int y, const std::uint8_t *bytes) {
  std::uint8_t colours[WIDTH];
  hires::line_colours(bytes, colours);
  Rgb change[WIDTH];
  int x0 = WIDTH, x1 = -1;
  for (int x = 0; x < WIDTH; ++x) {
    change[x] = colour(colours[x]) - st.current[at(x, y)];
    if (change[x].r != 0 || change[x].g != 0 || change[x].b != 0) x0 = std::min(x0, x), x1 = x;
  }
  return x1 < 0 ? Exact{} : exact_change(st, y, x0, x1, change);
}

void exact_all(SearchState &st) {
  st.difference.assign(st.metric.size(), 0.0f);
  Batch fours(st.prepared);
  auto keep = [&](size_t i, float e) { st.difference[i] = e; };
  for (size_t i = 0; i < st.metric.size(); ++i) fours.add(i, st.blurred_target.pixels[i] + st.error[i], keep);
  fours.flush(keep);
}

void exact_refresh(SearchState &st, int y, int x0, int x1) {
  Batch fours(st.prepared);
  auto keep = [&](size_t i, float e) { st.difference[i] = e; };
  for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
    if (st.vertical[y][d + BLUR_RADIUS] == 0) continue;
    for (int x = std::max(0, x0 - BLUR_RADIUS); x <= std::min(WIDTH - 1, x1 + BLUR_RADIUS); ++x) {
      const size_t i = at(x, y + d);
      fours.add(i, st.blurred_target.pixels[i] + st.error[i], keep);
    }
  }
  fours.flush(keep);
}

}  // namespace picture::detail
