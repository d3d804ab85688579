// The heart of the conversion: the 8000 bytes of a HIRES screen that show a
// 240 x 200 picture best by the project's quality figure (quality.h).
//
// Each line is chosen whole by dynamic programming over the line's colour
// state (ink and paper: 64 states), cell by cell. A cell is a pixel byte in
// the state's two colours or in their inverses, or a serial attribute that
// changes ink or paper and shows paper. Every choice is scored by exactly
// what it changes in a quadratic model of the blurred error: the error of
// each blurred pixel, weighted by the local form of CIEDE2000 there. The
// blur spreads each pixel over its neighbours, so a cell's score depends on
// the cell before it, which each path of the programme carries, and on the
// lines above and below. The first pass goes down the screen with the
// error of the lines above carried into each line and the lines below
// taken as perfect; each later pass first fits the model to the screen as
// it stands (the weights at the colours shown, scaled to the real
// differences; after the first of these passes its slope is the real
// slope of the figure there), then chooses every line again against its
// neighbours. The model proposes and the figure decides: a new line is
// kept only where the real CIEDE2000 of the blurred pixels it reaches goes
// down. Polishing passes then measure, for each pixel byte, the few
// alternatives the model ranks best by the figure itself.
//
// The stages, each over the one state of a search (state.h): the local form
// of CIEDE2000 (metric.h), the cell model (cell.h), the line choice
// (lines.h), the passes (passes.h), the figure itself (exact.h) and the
// polish (polish.h).
#pragma once

#include <cstdint>
#include <vector>

#include "picture/image.h"

namespace picture {

enum class Mode {
  colour,     // serial attributes change ink and paper where that pays; inverse video
  mono,       // pixel bytes only: ink 7 on paper 0
  alternate,  // every line starts with an ink attribute, even lines one ink, odd lines another; paper 0
};

struct Settings {
  Mode mode = Mode::colour;
  int inks[2] = {7, 7};  // alternate mode: the inks of even and of odd lines, 0-7
  int passes = 5;        // improving passes after the first
  int beam = 8;          // paths carried on from each cell boundary, at most 64
  // An improving pass keeps a new line only where the figure itself (the
  // real CIEDE2000 of the blurred pixels the line reaches, with the rate)
  // goes down, and after the first pass the model takes the real slope of
  // the figure at the screen as it stands. Off, the model alone decides.
  bool figure_decides = true;
  // Passes that polish pixel bytes one at a time by the figure itself (the
  // real CIEDE2000 of the blurred pixels each byte reaches, not the model),
  // after the improving passes.
  int polish = 3;
  // Of each cell's pixel bytes, the ones the model ranks best that a polish
  // pass measures for real.
  int polish_candidates = 8;
  // The weight of one byte of klimp's encoding (compress/encode.h) against
  // the error, in units of squared CIEDE2000 summed over the screen: the
  // higher, the more detail is traded for runs of equal bytes. The default
  // only chooses among screens that look the same (a tenth fewer bytes than
  // no rate at all) and keeps an exact screen exact.
  double rate = 0.1;
};

// The settings of --fast: one improving pass, a narrow beam, the model
// alone.
Settings fast_settings(Settings s);

// The screen for `target` (SCREEN_WIDTH x SCREEN_HEIGHT, linear RGB 0-1):
// PICTURE_BYTES bytes as they lie from #A000. When `start` is given (a
// screen of PICTURE_BYTES bytes) the search improves it instead of making
// a first pass. A screen made here only holds pixel bytes #40-#7F (inverted
// #C0-#FF) and the attributes 0-7 and 16-23 (inverted 128-135, 144-151); so
// klimp always finds the 64 codes 32-63 and 160-191 free for it. When
// `blurred_target` is given it receives the CIELAB of the blurred target
// that the search made, the same values as lab_pixels(blur(target))
// (quality.h), so that the figure need not make them again.
std::vector<std::uint8_t> convert(const Image &target, const Settings &settings,
                                  const std::vector<std::uint8_t> *start = nullptr,
                                  std::vector<Lab> *blurred_target = nullptr);

}  // namespace picture
