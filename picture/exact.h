// The figure itself inside the search: the real CIEDE2000 differences of
// the blurred pixels a change reaches, against the differences kept in the
// state (st.difference), and the weight of an encoded byte against them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/colour.h"
#include "picture/state.h"

namespace picture::detail {

// How many pairs of colours the figure's differences go in a call: sixteen
// lanes where the processor has them are the quickest, and elsewhere the
// call makes them eight at a time.
inline constexpr int LANES = 16;

// The figure's differences of many pixels, each against its own target,
// LANES to a call: each result goes to `sink(pixel, difference)`, in the
// order the pixels were added.
class Batch {
 public:
  explicit Batch(const std::vector<PreparedLab> &targets) : targets_(targets) {}
  template <class Sink>
  void add(size_t i, const Rgb &shown, Sink &&sink) {
    pixel_[n_] = i;
    shown_[static_cast<size_t>(n_)] = shown;
    if (++n_ == LANES) flush(sink);
  }
  template <class Sink>
  void flush(Sink &&sink) {
    if (n_ == 0) return;
    std::array<const PreparedLab *, LANES> t;
    for (int k = 0; k < LANES; ++k) {
      const int from = k < n_ ? k : 0;  // the empty lanes repeat the first
      t[static_cast<size_t>(k)] = &targets_[pixel_[from]];
      if (k >= n_) shown_[static_cast<size_t>(k)] = shown_[0];
    }
    const std::array<float, LANES> e = ciede2000_fast(t, shown_);
    for (int k = 0; k < n_; ++k) sink(pixel_[k], e[static_cast<size_t>(k)]);
    n_ = 0;
  }

 private:
  const std::vector<PreparedLab> &targets_;
  size_t pixel_[LANES] = {};
  std::array<Rgb, LANES> shown_{};
  int n_ = 0;
};

// The figure's difference at blurred pixel i if it showed `shown`.
inline float difference(const SearchState &st, size_t i, const Rgb &shown) {
  return ciede2000_fast(st.prepared[i], shown.r, shown.g, shown.b);
}
// The same for four colours.
inline std::array<float, 4> differences(const SearchState &st, size_t i, const std::array<Rgb, 4> &shown) {
  return ciede2000_fast(st.prepared[i], shown);
}

// What a change does to the figure: the change of the summed differences,
// and the weight of one encoded byte against it.
struct Exact {
  float change = 0;
  float byte = 0;
};

inline float exact_gain(const Exact &e, float added_bytes) { return e.change + e.byte * added_bytes; }

// The rate counts a byte against the squared differences; against their
// sum it weighs 1 / (2e) as much where the differences are about e
// (d(e^2) = 2e de): e is the mean of the `reached` differences summed in
// `before`.
inline float byte_weight(const SearchState &st, float before, int reached) {
  const float mean = reached > 0 ? before / static_cast<float>(reached) : 0.0f;
  return st.rate / (2 * std::max(mean, 0.5f));
}

// The change of the summed differences when pixels x0-x1 of line y change
// by `change` (indexed by x; the pixels outside x0-x1 stay). Needs
// st.difference as it stands (exact_all, exact_refresh).
Exact exact_change(const SearchState &st, int y, int x0, int x1, const Rgb *change);

// exact_change for line y showing `bytes`.
Exact exact_line_change(const SearchState &st, int y, const std::uint8_t *bytes);

// exact_change for `n` ways cell c of line y could change, way k by the
// changes of its six pixels in changes[k * CELL .. k * CELL + CELL), into
// out[0..n); n is at most 2 * PATTERNS.
void exact_cell_changes(const SearchState &st, int y, int c, int n, const Rgb *changes, Exact *out);

// Every difference of st.difference made anew.
void exact_all(SearchState &st);

// The differences that pixels x0-x1 of line y reach, made anew after they
// changed.
void exact_refresh(SearchState &st, int y, int x0, int x1);

}  // namespace picture::detail
