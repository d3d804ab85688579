/*
 * Sets up the state of a search and drives its stages. The constructor derives its tables from the
 * target, convert fills every line by a first pass or from a given start, and improve and polish
 * then rework that same state in place. The fill must come first, since the later stages refine
 * lines already shown.
 */
#include "picture/search.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "picture/blur.h"
#include "picture/passes.h"
#include "picture/polish.h"
#include "picture/state.h"

namespace picture {

namespace detail {

SearchState::SearchState(const Image &target, const Settings &settings)
    : settings(settings),
      rate(static_cast<float>(settings.rate)),
      blurred_target(blur(target)),
      metric(static_cast<size_t>(WIDTH * HEIGHT)),
      current(target.pixels),
      error(static_cast<size_t>(WIDTH * HEIGHT)),
      weighted(static_cast<size_t>(WIDTH * HEIGHT)),
      bias(static_cast<size_t>(WIDTH * HEIGHT)),
      refitted(static_cast<size_t>(WIDTH * HEIGHT), 0),
      screen(static_cast<size_t>(hires::PICTURE_BYTES), PIXELS) {
  assert(target.width == WIDTH && target.height == HEIGHT);
  assert(settings.beam >= 1 && settings.passes >= 0 && settings.rate >= 0);
  MetricTable &table = metrics;
  prepared.resize(metric.size());
  target_lab.resize(metric.size());
  labs_of_linear(blurred_target.pixels.data(), target_lab.data(), target_lab.size());
  for (size_t i = 0; i < metric.size(); ++i) {
    metric[i] = table.at(blurred_target.pixels[i]);
    prepared[i] = prepare_target(target_lab[i]);
  }
  // A changed row y spreads to blurred row y + d, while blurred pixel x gathers from pixel x + d,
  // so the arguments swap places between the two tables.
  for (int y = 0; y < HEIGHT; ++y)
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) vertical[y][d + BLUR_RADIUS] = blur_weight(y + d, y, HEIGHT);
  for (int x = 0; x < WIDTH; ++x)
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d) across[x][d + BLUR_RADIUS] = blur_weight(x, x + d, WIDTH);
  for (int c = 0; c < CELLS; ++c) reach[c] = cell_reach(c);
}

}  // namespace detail

// With figure_decides off and no polish, improve and polish both skip exact_all; fields not set
// here keep the caller's values.
Settings fast_settings(Settings s) {
  s.passes = 1;
  s.beam = 4;
  s.figure_decides = false;
  s.polish = 0;
  return s;
}

std::vector<std::uint8_t> convert(const Image &target, const Settings &settings,
                                  const std::vector<std::uint8_t> *start, std::vector<Lab> *blurred_target) {
  assert(settings.inks[0] >= 0 && settings.inks[0] < 8 && settings.inks[1] >= 0 && settings.inks[1] < 8);
  detail::SearchState st(target, settings);
  if (start != nullptr) detail::start_from(st, *start);
  else detail::first_pass(st);
  detail::improve(st);
  detail::polish(st);
  // The move empties st.target_lab, so it waits until the last stage has run.
  if (blurred_target != nullptr) *blurred_target = std::move(st.target_lab);
  return st.screen;
}

}  // namespace picture
