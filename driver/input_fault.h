// A mapped input that shrinks while it is read: the pages past its new
// end are gone, and touching one raises SIGBUS. Between watch_input and
// unwatch_input such a fault, inside the mapping of run.input, jumps back
// to the caller's sigsetjmp point (with value 1, the signal mask it saved
// restored), so that the run can end with an error line and without its
// output. Any other SIGBUS goes on to the handler that was there before.
// One run at a time per process: the handler reaches the run through the
// one watch in place.
#pragma once

#include <csetjmp>

#include "driver/state.h"

namespace klimp {

// `to` must be set by sigsetjmp(*to, 1) in a frame that stays until
// unwatch_input.
void watch_input(const RunState &run, sigjmp_buf *to);

// Puts the handler there before back.
void unwatch_input();

}  // namespace klimp
