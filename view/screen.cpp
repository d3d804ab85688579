#include "view/screen.h"

#include <algorithm>
#include <cassert>

#include "cpu/cpu6502.h"
#include "hires/layout.h"

namespace view {

namespace {

// Where the record's final RTS returns to. It lies among JAM bytes, so a
// program that runs off anywhere stops at once instead of wandering.
constexpr std::uint16_t RETURN_TRAP = 0xFFF0;
constexpr std::uint8_t JAM = 0x02;
// Writes below are the routine's variables and the stack; from here on
// they are the picture (or where it went wrong).
constexpr std::uint16_t FIRST_USER_ADDRESS = 0x0200;

// An Oric just switched to HIRES: blank pixels, and spaces in the text
// lines; everything else is an opcode that stops the run.
void empty_machine(std::vector<std::uint8_t> &memory) {
  memory.assign(0x10000, JAM);
  std::fill(memory.begin() + hires::PICTURE_FIRST, memory.begin() + hires::PICTURE_LAST + 1, 0x40);
  std::fill(memory.begin() + hires::TEXT_FIRST, memory.begin() + hires::TEXT_LAST + 1, 0x20);
}

}  // namespace

void build_screen(const Record &r, CycleBudget &budget, Screen &s) {
  assert(r.start + r.data.size() <= 0x10000);
  empty_machine(s.memory);
  s.error.clear();
  s.cycles = 0;
  std::copy(r.data.begin(), r.data.end(), s.memory.begin() + r.start);
  s.text_lines = r.end >= hires::TEXT_FIRST;
  s.last = r.end > hires::SPARE_LAST ? r.end : hires::PICTURE_LAST;
  if (r.kind != Kind::compressed_screen) {
    s.first = r.start;
    return;
  }
  // The plain 64K, reached directly by the core; its writes from #0200 to
  // #BF3F are watched for the lowest, where the picture begins.
  cpu6502::Memory memory{s.memory.data(), FIRST_USER_ADDRESS, hires::PICTURE_LAST};
  cpu6502::Cpu cpu;
  cpu6502::call(cpu, memory, static_cast<std::uint16_t>(r.start), RETURN_TRAP);
  const unsigned long long limit = budget.allowance();
  const cpu6502::RunResult result = cpu6502::run(cpu, memory, RETURN_TRAP, limit);
  s.cycles = cpu.cycles;
  budget.spend(cpu.cycles);
  if (result.stop == cpu6502::Stop::cycle_limit && limit < MAX_CYCLES) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "stopped after %llu cycles at #%04X: the file's budget (%llu cycles a tape byte) is spent",
                  cpu.cycles, result.address, FILE_CYCLES_PER_BYTE);
    s.error = text;
  } else if (result.stop != cpu6502::Stop::trap) {
    s.error = cpu6502::describe(cpu, result, limit);
  } else if (memory.lowest_watched_write < 0) {
    s.error = "its code wrote nothing into the HIRES area";
  }
  s.first = memory.lowest_watched_write;
}

}  // namespace view
