// Runs 6502 programs on sim65, the simulator of Debian's cc65 package.
//
// A program image is loaded at `load` and started at `reset`. The program
// talks to the host through sim65's hooks: JSR $FFF7 is write(fd, buf,
// count) with count in A/X and the C stack pointer (two zero-page bytes at
// `sp_zp`) pointing at buf low, buf high, fd low, fd high; JMP $FFF9 exits
// with the status in A.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim65 {

using Bytes = std::vector<std::uint8_t>;

// Why the simulator cannot be used here, or empty when it can.
std::string unavailable_reason();

// In CI the simulator must be there: a missing one fails instead of skips.
bool required();

// A cc65 release, the one a sim65 comes from.
struct Version {
  int major = 0, minor = 0;
  friend auto operator<=>(const Version &, const Version &) = default;
};

// The release named by a `sim65 --version` line. Debian's package number
// wins where the line has one, since its banner lags the release it was
// built from: "sim65 V2.18 - Debian 2.19-1" is 2.19. Otherwise the number
// after "V": "sim65 V2.19" is 2.19, "sim65 V2.20 - Git abc123" is 2.20.
// Empty when the line names neither.
std::optional<Version> parse_version(std::string_view line);

// The installed sim65's `--version` line, asked once; empty when it
// cannot be run.
const std::string &version_line();

struct Result {
  bool ran = false;        // the simulator started and ended by itself
  int exit_status = -1;    // A at JMP $FFF9
  Bytes output;            // everything the program wrote, cycle line removed
  long long cycles = -1;   // as printed by -c
  std::string error;
};

// `expected_size`: the number of bytes the program writes when known
// (-1 when not), to split its output from the cycle line exactly.
Result run(const Bytes &image, int load, int reset, int sp_zp, long long max_cycles, long expected_size = -1);

// A whole machine for one call: `memory` is #0000-#FFFF before the run.
// Only #0200-#BFFF is loaded; sim65 starts with 0xFF everywhere else, so
// that is what `memory` holds there by default. The wrapper at #0200 sets
// the stack, JSRs to the routine under test, then writes out #0000-#BFFF
// (argument block at #0240) and exits 0.
struct Machine {
  Bytes memory = Bytes(0x10000, 0xFF);  // state before the run
  int sp_zp = 0x80;                     // zero-page bytes used by the hook
};

inline constexpr int WRAPPER = 0x0200;
inline constexpr int WRAPPER_END = 0x0250;  // first byte after wrapper + args

// Puts the wrapper into `m.memory` for a call of `call`; the memory that
// the run writes out is then compared against m.memory.
void install_wrapper(Machine &m, int call);

struct Dump {
  Result result;
  Bytes memory;  // #0000-#BFFF after the call, as written out
};

Dump run_call(const Machine &m, long long max_cycles);

}  // namespace sim65
