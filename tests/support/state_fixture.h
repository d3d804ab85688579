// Puts a record straight into a run state, for tests of the code table,
// the encoder and the routine patching.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/state.h"

namespace statefix {

// A fresh run state holding `data` as record 1 from `start` (to `end`, by
// default the last byte of data), all bytes read, named `name`. It lives
// until the next load.
klimp::RunState &load(int start, const std::vector<std::uint8_t> &data, int end = -1,
                      const std::string &name = "PIC");

// creation_dico and compress on `run`, with their messages returned.
std::string choose_codes(klimp::RunState &run);
std::string encode(klimp::RunState &run);

// Reference decoder of an encoded stream with the code table of `run`.
std::vector<std::uint8_t> decode(const klimp::RunState &run, const std::uint8_t *stream, int n);

}  // namespace statefix
