// The line choice: one HIRES line chosen whole against the screen as it
// stands, by dynamic programming over the line's colour state cell by cell,
// every choice scored by what it changes in the model of the figure, plus
// the rate times the encoded bytes it adds.
#pragma once

#include <cstdint>

#include "picture/state.h"

namespace picture::detail {

// --- klimp's encoding, as the search counts it -----------------------------------

// The fewest repeats one code of klimp's encoding stands for on the screens
// made here (search.h): 64 free codes.
constexpr int RUN_CODE = 63;

// Encoded bytes that one more equal byte adds to a run of `run` (a run of
// one takes a code for its second byte, then one code per RUN_CODE).
inline int run_step(int run) { return run >= 1 && (run - 1) % RUN_CODE != 0 ? 0 : 1; }

// Encoded bytes of a run of `run` equal bytes.
inline int run_cost(int run) { return run <= 0 ? 0 : 1 + (run - 1 + RUN_CODE - 1) / RUN_CODE; }

// Gathers the model of line y from the rows it reaches (st.line_a,
// st.line_b, st.tie); choose_line and the polish need it first.
void model_line(SearchState &st, int y);

// The line's model made anew at pixels x0-x1 only, after the rows there
// changed; st.tie is left as it was.
void model_span(SearchState &st, int y, int x0, int x1);

// The model of cell c of line y into `m`, from the line's model and the
// line as it stands; its pair tables are made when first asked for.
void model_cell(const SearchState &st, int y, int c, CellModel &m);

// Chooses line y (CELLS bytes into `bytes`) against the screen as it
// stands, the bytes the search may make (search.h) in its mode; returns
// the change of the model's objective that the line makes, plus the rate
// times the encoded bytes it adds. The screen is not changed.
float choose_line(SearchState &st, int y, std::uint8_t *bytes);

// Equal bytes at the end of the screen before line y.
int run_before(const SearchState &st, int y);

// The run of equal bytes (`byte`, `run` of them) that starts the screen
// after line y, when that line is chosen already; else run 0.
void head_after(const SearchState &st, int y, std::uint8_t &byte, int &run);

// The encoded bytes that line y adds when it shows `bytes`, counted as
// choose_line counts them.
float line_rate(const SearchState &st, int y, const std::uint8_t *bytes);

}  // namespace picture::detail
