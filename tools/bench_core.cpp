// The speed of klimp-view's 6502 core, in emulated cycles a second, on the
// compressed screens of a TAP file: klimp-bench-core FILE.tap [RECORDS]
//
// Every compressed screen is rebuilt as klimp-view rebuilds it (memory
// reached directly), then again through the bus (a function call for every
// access, the path the tests watch), the best of three passes over the
// file each; only the runs are timed, not the reading. Then the first
// RECORDS of them (default 20) run a hundred times each, by one program,
// on sim65 (one process a record, less the time of a process that exits at
// once) and on the core: the rates of both on the same work. The cycle
// counts of the core and of sim65 must agree, record for record. Figures
// only; nothing here passes or fails but a disagreement.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpu/cpu6502.h"
#include "tests/support/sim65.h"
#include "view/screen.h"
#include "view/tapfile.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Pass {
  unsigned long long cycles = 0;
  double seconds = 0;
  std::vector<double> record_seconds;  // of each compressed screen, in order
  std::vector<unsigned long long> record_cycles;
};

std::uint8_t bus_read(void *ctx, std::uint16_t a) { return static_cast<std::uint8_t *>(ctx)[a]; }
void bus_write(void *ctx, std::uint16_t a, std::uint8_t v) { static_cast<std::uint8_t *>(ctx)[a] = v; }

// The machine as build_screen sets it up before the run: the record loaded
// into an Oric just switched to HIRES.
std::vector<std::uint8_t> loaded(const view::Record &r) {
  view::Record plain = r;
  plain.kind = view::Kind::hires_screen;
  view::CycleBudget budget;
  view::Screen s;
  view::build_screen(plain, budget, s);
  return s.memory;
}

constexpr std::uint16_t RETURN_TRAP = 0xFFF0;  // as build_screen's

// One pass over the file's compressed screens, directly or through the bus.
bool pass(const std::string &path, bool through_bus, Pass &p) {
  view::TapReader file;
  if (!file.open(path).empty()) {
    std::fprintf(stderr, "klimp-bench-core: %s: %s\n", path.c_str(), file.why().c_str());
    return false;
  }
  view::Record r;
  view::Screen s;
  while (file.next(r) == 1) {
    if (r.kind != view::Kind::compressed_screen) continue;
    unsigned long long cycles = 0;
    double took = 0;
    if (!through_bus) {
      view::CycleBudget budget;
      const Clock::time_point t = Clock::now();
      view::build_screen(r, budget, s);
      took = seconds_since(t);
      cycles = s.cycles;
    } else {
      std::vector<std::uint8_t> memory = loaded(r);
      cpu6502::Cpu cpu;
      cpu.bus = {bus_read, bus_write, memory.data()};
      const Clock::time_point t = Clock::now();
      cpu6502::call(cpu, static_cast<std::uint16_t>(r.start), RETURN_TRAP);
      cpu6502::run(cpu, RETURN_TRAP, view::MAX_CYCLES);
      took = seconds_since(t);
      cycles = cpu.cycles;
    }
    p.cycles += cycles;
    p.seconds += took;
    p.record_seconds.push_back(took);
    p.record_cycles.push_back(cycles);
  }
  if (!file.why().empty()) {
    std::fprintf(stderr, "klimp-bench-core: %s: %s\n", path.c_str(), file.why().c_str());
    return false;
  }
  return true;
}

bool best_pass(const std::string &path, bool through_bus, Pass &best) {
  for (int i = 0; i < 3; ++i) {
    Pass p;
    if (!pass(path, through_bus, p)) return false;
    if (i == 0 || p.seconds < best.seconds) best = std::move(p);
  }
  return true;
}

double millions_a_second(unsigned long long cycles, double seconds) {
  return seconds > 0 ? static_cast<double>(cycles) / seconds / 1e6 : 0;
}

// A program for both simulators that runs a record `repeats` times: each
// time the HIRES area is put back from a copy at #2000 (the record's own
// bytes, the blank picture below them), then the record's code is called;
// it exits through sim65's exit hook at #FFF9.
constexpr int COPY = 0x2000, PROGRAM = 0x0200;
constexpr std::uint16_t EXIT_HOOK = 0xFFF9;

std::vector<std::uint8_t> repeating(const view::Record &r, int repeats) {
  std::vector<std::uint8_t> memory = loaded(r);
  std::copy(memory.begin() + 0xA000, memory.begin() + 0xC000, memory.begin() + COPY);
  const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
  const auto hi = [](int v) { return static_cast<std::uint8_t>(v >> 8); };
  const std::uint8_t code[] = {
      0xA2, 0xFF, 0x9A,                          // LDX #$FF; TXS
      0xA9, lo(repeats), 0x85, 0xF4,             // LDA #repeats; STA $F4
      0xA9, 0x00, 0x85, 0xF0, 0x85, 0xF2,        // again: pointers #2000 and #A000
      0xA9, hi(COPY), 0x85, 0xF1, 0xA9, 0xA0, 0x85, 0xF3,
      0xA2, 0x20, 0xA0, 0x00,                    // 32 pages
      0xB1, 0xF0, 0x91, 0xF2, 0xC8, 0xD0, 0xF9,  // copy: LDA ($F0),Y; STA ($F2),Y; INY; BNE copy
      0xE6, 0xF1, 0xE6, 0xF3, 0xCA, 0xD0, 0xF2,  // INC $F1; INC $F3; DEX; BNE copy
      0x20, lo(r.start), hi(r.start),            // JSR the record
      0xC6, 0xF4, 0xD0, 0xDD,                    // DEC $F4; BNE again
      0xA9, 0x00, 0x4C, lo(EXIT_HOOK), hi(EXIT_HOOK),  // exit 0
  };
  std::copy(std::begin(code), std::end(code), memory.begin() + PROGRAM);
  return memory;
}

// Seconds and cycles of the best of three runs on sim65.
bool sim65_best(const std::vector<std::uint8_t> &memory, double &seconds, long long &cycles) {
  const sim65::Bytes image(memory.begin() + PROGRAM, memory.begin() + 0xC000);
  for (int i = 0; i < 3; ++i) {
    const Clock::time_point t = Clock::now();
    const sim65::Result got = sim65::run(image, PROGRAM, PROGRAM, 0x80, 2'000'000'000LL, 0);
    const double took = seconds_since(t);
    if (!got.ran || got.exit_status != 0 || got.cycles < 0) return false;
    cycles = got.cycles;
    if (i == 0 || took < seconds) seconds = took;
  }
  return true;
}

// The same on the core, memory reached directly.
bool core_best(std::vector<std::uint8_t> memory, double &seconds, unsigned long long &cycles) {
  const std::vector<std::uint8_t> start = memory;
  for (int i = 0; i < 3; ++i) {
    memory = start;
    cpu6502::Memory m{memory.data()};
    cpu6502::Cpu cpu;
    cpu.pc = PROGRAM;
    const Clock::time_point t = Clock::now();
    const cpu6502::RunResult r = cpu6502::run(cpu, m, EXIT_HOOK, 4'000'000'000ULL);
    const double took = seconds_since(t);
    if (r.stop != cpu6502::Stop::trap) return false;
    cycles = cpu.cycles;
    if (i == 0 || took < seconds) seconds = took;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "Usage: klimp-bench-core FILE.tap [RECORDS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::size_t records = argc == 3 ? static_cast<std::size_t>(std::atol(argv[2])) : 20;
  Pass direct, bus;
  if (!best_pass(path, false, direct) || !best_pass(path, true, bus)) return 2;
  if (direct.record_cycles != bus.record_cycles) {
    std::fprintf(stderr, "klimp-bench-core: the direct and the bus paths count different cycles\n");
    return 1;
  }
  std::printf("%zu compressed screens, %llu cycles\n", direct.record_cycles.size(), direct.cycles);
  std::printf("core, memory reached directly: %8.3f s  %8.0f million cycles a second\n", direct.seconds,
              millions_a_second(direct.cycles, direct.seconds));
  std::printf("core, through the bus:         %8.3f s  %8.0f million cycles a second\n", bus.seconds,
              millions_a_second(bus.cycles, bus.seconds));

  const std::string why = sim65::unavailable_reason();
  if (!why.empty()) {
    std::printf("sim65: not measured (%s)\n", why.c_str());
    return 0;
  }
  // sim65 starts a process for each run: a run of a bare program (its
  // exit alone) is taken off each record's time.
  const std::vector<std::uint8_t> bare_memory = [] {
    std::vector<std::uint8_t> m(0x10000, 0xFF);
    const std::uint8_t exit_now[] = {0xA9, 0x00, 0x4C, 0xF9, 0xFF};
    std::copy(std::begin(exit_now), std::end(exit_now), m.begin() + PROGRAM);
    return m;
  }();
  double bare_seconds = 0;
  long long bare_cycles = 0;
  if (!sim65_best(bare_memory, bare_seconds, bare_cycles)) {
    std::fprintf(stderr, "klimp-bench-core: sim65 did not run the bare program\n");
    return 2;
  }
  constexpr int REPEATS = 100;
  view::TapReader file;
  file.open(path);
  view::Record r;
  double sim_seconds = 0, core_seconds = 0;
  unsigned long long cycles = 0;
  std::size_t index = 0;
  long long offset = 0;  // sim65's count less the core's: the same for every record
  while (index < records && file.next(r) == 1) {
    if (r.kind != view::Kind::compressed_screen) continue;
    const std::vector<std::uint8_t> memory = repeating(r, REPEATS);
    double sim_took = 0, core_took = 0;
    long long sim_cycles = 0;
    unsigned long long core_cycles = 0;
    if (!sim65_best(memory, sim_took, sim_cycles) || !core_best(memory, core_took, core_cycles)) {
      std::fprintf(stderr, "klimp-bench-core: record %d did not run to its end on both\n", r.number);
      return 2;
    }
    if (index == 0) offset = sim_cycles - static_cast<long long>(core_cycles);
    if (sim_cycles - static_cast<long long>(core_cycles) != offset) {
      std::fprintf(stderr, "klimp-bench-core: record %d: sim65 counts %lld cycles, the core %llu\n", r.number,
                   sim_cycles, core_cycles);
      return 1;
    }
    sim_seconds += std::max(sim_took - bare_seconds, 1e-9);
    core_seconds += core_took;
    cycles += core_cycles;
    ++index;
  }
  const double sim = millions_a_second(cycles, sim_seconds), core = millions_a_second(cycles, core_seconds);
  std::printf("the first %zu of them, %d times each (the HIRES area put back before each time), %llu cycles:\n",
              index, REPEATS, cycles);
  std::printf("  sim65 (less its start):        %8.3f s  %8.0f million cycles a second\n", sim_seconds, sim);
  std::printf("  core, memory reached directly: %8.3f s  %8.0f million cycles a second, %.1f times sim65\n",
              core_seconds, core, sim > 0 ? core / sim : 0);
  return 0;
}
