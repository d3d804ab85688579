// The polish: after the improving passes, pixel bytes one at a time by the
// figure itself.
#pragma once

#include "picture/state.h"

namespace picture::detail {

// The model ranks each cell's pixel bytes, and the best few are measured by
// the figure itself: the model is quadratic, the figure is not (most of all
// in dark colours, where lightness changes fastest), so the model's best
// byte is often not the figure's. Attributes stay where the search put them.
// Runs the st.settings.polish passes (none when 0), each of every pixel
// byte of every line with the st.settings.polish_candidates bytes the model
// ranks best; a change is kept when the figure with the rate goes down. A
// pass that changes nothing ends them.
void polish(SearchState &st);

}  // namespace picture::detail
