/*
 * Runs one 6502 call under sim65 and under the cpu6502 core, so that a test can compare the memory
 * and the cycles each ends with. The core runs it twice from equal memory, once directly on the
 * array and once through bus callbacks, and both must end alike. A call to a bare RTS, measured at
 * first use and kept, gives the wrapper's cost, which is taken off both cycle counts.
 */
#include "tests/cpu_machine.h"

#include <string>
#include <utility>

namespace coremachine {

namespace {

constexpr std::uint16_t WRITE_HOOK = 0xFFF7;
constexpr int BARE_RTS = 0x02F0;  // inside the wrapper's page, past its code

// The index is unchecked: the vector behind ctx must cover every 16-bit address, 65536 bytes.
std::uint8_t bus_read(void *ctx, std::uint16_t a) { return (*static_cast<std::vector<std::uint8_t> *>(ctx))[a]; }
void bus_write(void *ctx, std::uint16_t a, std::uint8_t v) { (*static_cast<std::vector<std::uint8_t> *>(ctx))[a] = v; }

struct Cycles {
  // -1 means not measured.
  long long sim65 = -1, core = -1;
};

}  // namespace

Run run(const sim65::Machine &m, unsigned long long max_cycles) {
  Run r;
  r.memory = m.memory;
  cpu6502::Memory direct{r.memory.data()};
  r.cpu.pc = sim65::WRAPPER;
  r.result = cpu6502::run(r.cpu, direct, WRITE_HOOK, max_cycles);
  // The same through the bus must end the same way, in the same state.
  Run bus;
  bus.memory = m.memory;
  bus.cpu.bus = {bus_read, bus_write, &bus.memory};
  bus.cpu.pc = sim65::WRAPPER;
  bus.result = cpu6502::run(bus.cpu, WRITE_HOOK, max_cycles);
  r.paths_agree = bus.memory == r.memory && bus.cpu.cycles == r.cpu.cycles && bus.cpu.pc == r.cpu.pc &&
                  bus.cpu.a == r.cpu.a && bus.cpu.x == r.cpu.x && bus.cpu.y == r.cpu.y && bus.cpu.s == r.cpu.s &&
                  bus.cpu.p == r.cpu.p && bus.result.stop == r.result.stop;
  return r;
}

Both run_both(sim65::Machine m, int call, unsigned long long max_cycles) {
  // Copied before m is moved from, so both sides start with equal memory.
  sim65::Machine same = m;
  return run_both(std::move(same), std::move(m), call, max_cycles);
}

Both run_both(sim65::Machine s, sim65::Machine m, int call, unsigned long long max_cycles) {
  Both b;
  // The wrapper and the write hook cost the same whatever the memory holds:
  // measured once.
  static const Cycles wrapper = [] {
    sim65::Machine bare;
    // 0x60 is RTS: the call returns at once, leaving only the overhead to count.
    bare.memory[BARE_RTS] = 0x60;
    sim65::install_wrapper(bare, BARE_RTS);
    Cycles c;
    c.sim65 = sim65::run_call(bare, 100000).result.cycles;
    Run core = run(bare, 100000);
    // Otherwise core stays -1, and since this runs once, every later call reports the error too.
    if (core.reached_hook()) c.core = static_cast<long long>(core.cpu.cycles);
    return c;
  }();
  if (wrapper.sim65 < 0 || wrapper.core < 0) {
    b.error = "the bare wrapper did not run on both";
    return b;
  }
  sim65::install_wrapper(s, call);
  sim65::install_wrapper(m, call);
  sim65::Dump d = sim65::run_call(s, static_cast<long long>(max_cycles));
  Run core = run(m, max_cycles);
  if (d.memory.empty() || d.result.cycles < 0) {
    b.error = "sim65 did not finish: " + d.result.error;
    return b;
  }
  if (!core.reached_hook()) {
    b.error = "core stopped: " + cpu6502::describe(core.cpu, core.result, max_cycles);
    return b;
  }
  if (!core.paths_agree) {
    b.error = "the core's two ways to memory, directly and through the bus, end differently";
    return b;
  }
  // The write hook takes its four argument bytes off the C stack before
  // it writes the memory out.
  const int sp = core.memory[static_cast<size_t>(m.sp_zp)] | core.memory[static_cast<size_t>(m.sp_zp + 1)] << 8;
  // The core stopped on reaching the hook, so the pop is done here by hand, with the carry: 0xBFFE
  // becomes 0xC002, low byte 0x02, high byte 0xC0.
  core.memory[static_cast<size_t>(m.sp_zp)] = static_cast<std::uint8_t>((sp + 4) & 0xFF);
  core.memory[static_cast<size_t>(m.sp_zp + 1)] = static_cast<std::uint8_t>((sp + 4) >> 8);
  b.sim65_memory = d.memory;
  // Copied after the pointer is adjusted; bytes from 0xC000 up are left out.
  b.core_memory.assign(core.memory.begin(), core.memory.begin() + 0xC000);
  b.sim65_cycles = d.result.cycles - wrapper.sim65;
  b.core_cycles = static_cast<long long>(core.cpu.cycles) - wrapper.core;
  b.ok = true;
  return b;
}

}  // namespace coremachine
