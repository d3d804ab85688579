// The state of one search, which every stage of it reads and changes: the
// target and the figure prepared for it, the screen so far, the model of
// the figure at the screen as it stands and the figure's own differences.
// Each stage (lines.h, passes.h, exact.h, polish.h) is a set of procedures
// over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "picture/cell.h"
#include "picture/colour.h"
#include "picture/image.h"
#include "picture/metric.h"
#include "picture/search.h"

namespace picture::detail {

inline constexpr int WIDTH = SCREEN_WIDTH, HEIGHT = SCREEN_HEIGHT;
inline constexpr int TAPS = 2 * BLUR_RADIUS + 1;
inline constexpr float INF = std::numeric_limits<float>::infinity();
static_assert(CELLS * CELL == WIDTH);

// Pixel (x, y) of the screen's pictures, row by row.
inline size_t at(int x, int y) { return static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x); }

struct SearchState {
  // The search for `target` (WIDTH x HEIGHT, linear RGB) by `settings`
  // (checked by assertions), before any line is chosen: the screen holds
  // PIXELS everywhere and shows the target, the model is the local form at
  // the target.
  SearchState(const Image &target, const Settings &settings);

  Settings settings;
  float rate;
  std::vector<PreparedLab> prepared;  // the blurred target, for the figure's differences
  Image blurred_target;
  std::vector<Lab> target_lab;  // its CIELAB, handed on to the figure
  MetricTable metrics;           // the local forms of CIEDE2000 over the colour cube
  std::vector<Sym> metric;      // the model's weights per pixel
  std::vector<Rgb> current;     // the screen's colours (the target's on lines not chosen yet)
  std::vector<Rgb> error;       // blurred (current - target)
  std::vector<Rgb> weighted;    // metric * error
  // The figure itself, kept from the improving passes on: the CIEDE2000
  // difference of each blurred pixel as it stands.
  std::vector<float> difference;
  std::vector<Rgb> bias;        // what refit adds to the model's slope
  std::vector<std::uint8_t> refitted;  // by refit, the error not moved since (bytes: tested in tight loops)
  int fitted_slope = -1;        // how refit last fitted: -1 never, else its real_slope
  std::vector<std::uint8_t> screen;
  int chosen = 0;  // lines chosen so far
  // The weight that row y + d of the blurred screen gives row y, and the
  // blur along a line.
  float vertical[HEIGHT][TAPS];
  float across[WIDTH][TAPS];
  CellReach reach[CELLS];
  // The model of the line being chosen: the rows it reaches, summed.
  Sym line_a[WIDTH];
  Rgb line_b[WIDTH];
  float tie = 0;  // costs closer than this are equal
  // The improving passes and the polish pass over lines and cells whose
  // inputs have not moved since they were last measured (the result would
  // be the same); off, everything is measured again, as a check of that.
  bool reuse = true;
};

}  // namespace picture::detail
