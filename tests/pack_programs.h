// Programs around klimp-pack's output, built with the toolchains Oric
// programmers use: xa for a raw image that both 6502 simulators run, and
// cl65 for C programs on sim65. Every file comes from the klimp-pack
// executable, as a user would make it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run_klimp.h"

namespace packprog {

using Bytes = std::vector<std::uint8_t>;

// One block to pack with --at: its bytes and where they go.
struct Block {
  std::string name;
  int address;
  Bytes data;
};

// Runs klimp-pack in `s` with `args`; on failure `error` says why.
runklimp::Run pack(const runklimp::Scratch &s, const std::vector<std::string> &args, std::string &error);

// An image for address `org`: a stub that calls klimp_unpack with the
// label `label` (A low, X high) and returns, then the xa routine and the xa
// data file `data_file` of the folder. `zero_page` sets KLIMP_ZP, or -1
// for the default. Empty with `error` set when xa fails.
Bytes xa_image(const runklimp::Scratch &s, const std::string &data_file, const std::string &label, int org,
               int zero_page, std::string &error);

// The stub's length: klimp_unpack starts this far after `org`.
inline constexpr int STUB_SIZE = 7;

// The value of a C array of `bytes` named `name`, as C source.
std::string c_array(const std::string &name, const Bytes &bytes);

// Runs a shell command line in `dir`; its output joins `log`. True on
// status 0.
bool shell(const std::string &dir, const std::string &command, std::string &log);

}  // namespace packprog
