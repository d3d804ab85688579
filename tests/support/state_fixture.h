// Puts a record straight into the run state, for tests of the code table,
// the encoder and the routine patching.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace statefix {

// Resets the run state and loads `data` as a record from `start` (to
// `end`, by default the last byte of data), all bytes read.
void load(int start, const std::vector<std::uint8_t> &data, int end = -1, const std::string &name = "PIC");

// creation_dico and compress, with their messages returned.
std::string choose_codes();
std::string encode();

// Reference decoder of an encoded stream with the current code table.
std::vector<std::uint8_t> decode(const std::uint8_t *stream, int n);

}  // namespace statefix
