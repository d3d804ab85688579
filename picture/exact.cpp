#include "picture/exact.h"

#include <bit>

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

// Candidates' colours at pixels, LANES to a call, each result added to its
// candidate's change in the order they were added.
struct CandidateLanes {
  int n = 0;
  size_t pixel[LANES] = {};
  std::array<Rgb, LANES> shown{};
  int who[LANES] = {};
  void flush(const SearchState &st, Exact *out) {
    if (n == 0) return;
    std::array<const PreparedLab *, LANES> t;
    for (int q = 0; q < LANES; ++q) {
      const int from = q < n ? q : 0;  // the empty lanes repeat the first
      t[static_cast<size_t>(q)] = &st.prepared[pixel[from]];
      if (q >= n) shown[static_cast<size_t>(q)] = shown[0];
    }
    const std::array<float, LANES> e = ciede2000_fast(t, shown);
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
  // Eight candidates side by side, lane q for candidate from + q, each
  // lane by the operations of its candidate alone in the same order; each
  // candidate's differences are summed in the order of its pixels.
  for (int from = 0; from < n; from += 8) {
    const int here = std::min(8, n - from);
    Lanes8 cr[CELL], cg[CELL], cb[CELL];
    for (int j = 0; j < CELL; ++j)
      for (int q = 0; q < 8; ++q) {
        const Rgb v = q < here ? changes[(from + q) * CELL + j] : Rgb{};
        cr[j][q] = v.r, cg[j][q] = v.g, cb[j][q] = v.b;
      }
    for (int o = 0; o < r.outputs; ++o) {
      Lanes8 ar = {}, ag = {}, ab = {};
      for (int j = 0; j < CELL; ++j) {
        ar = ar + r.wk[o][j] * cr[j];
        ag = ag + r.wk[o][j] * cg[j];
        ab = ab + r.wk[o][j] * cb[j];
      }
      // A candidate that leaves this output as it is changes nothing here
      // (its difference is the one kept); the others go LANES to a call,
      // each lane with its own pixel.
      const auto moves = (ar != 0) | (ag != 0) | (ab != 0);
      unsigned moving = 0;
      for (int q = 0; q < here; ++q)
        if (moves[q]) moving |= 1u << q;
      for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) {
        const float w = st.vertical[y][d + BLUR_RADIUS];
        if (w == 0) continue;
        const size_t i = at(r.first + o, y + d);
        if (from == 0) {
          before += st.difference[i];
          ++reached;
        }
        if (moving == 0) continue;
        const Rgb shown = st.blurred_target.pixels[i] + st.error[i];
        const Lanes8 sr = shown.r + w * ar, sg = shown.g + w * ag, sb = shown.b + w * ab;
        for (unsigned left = moving; left != 0; left &= left - 1) {
          const int q = std::countr_zero(left);
          lanes.pixel[lanes.n] = i;
          lanes.shown[static_cast<size_t>(lanes.n)] = {sr[q], sg[q], sb[q]};
          lanes.who[lanes.n] = from + q;
          if (++lanes.n == LANES) lanes.flush(st, out);
        }
      }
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
