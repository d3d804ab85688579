// The 6502 core on the same whole-memory machine that sim65::install_wrapper
// builds, so that both can run one image and be compared.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/cpu6502.h"
#include "tests/support/sim65.h"

namespace coremachine {

struct Run {
  std::vector<std::uint8_t> memory;  // #0000-#FFFF when the wrapper reached its write hook
  cpu6502::Cpu cpu;
  cpu6502::RunResult result;
  bool paths_agree = false;  // the run through the bus ended in the same state
  bool reached_hook() const { return result.stop == cpu6502::Stop::trap; }
};

// Runs m.memory from the wrapper until it calls sim65's write hook, where
// sim65 would dump #0000-#BFFF: with memory reached directly, and again
// through the bus, which must end in the same state.
Run run(const sim65::Machine &m, unsigned long long max_cycles);

// Both simulators on one machine: memory #0000-#BFFF after the call and the
// cycles the call took (the wrapper's own, the same on both, taken off by
// running the same wrapper around a bare RTS).
struct Both {
  bool ok = false;
  std::string error;
  std::vector<std::uint8_t> sim65_memory, core_memory;  // #0000-#BFFF
  long long sim65_cycles = -1, core_cycles = -1;
};
Both run_both(sim65::Machine m, int call, unsigned long long max_cycles);

// The same with a different program for sim65, where sim65 itself cannot
// run the instruction under test.
Both run_both(sim65::Machine for_sim65, sim65::Machine for_core, int call, unsigned long long max_cycles);

}  // namespace coremachine
