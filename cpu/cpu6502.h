// An NMOS 6502 core: the documented instruction set with exact flags,
// decimal mode and cycle counts. Memory is reached in one of two ways, with
// the same instructions, flags and cycles:
//  - through the two functions of `Bus`, so that the caller decides what an
//    address holds and sees every access (the tests watch them);
//  - directly, as the plain 64K of `Memory`, which the core reads and writes
//    inline: the fast way, for machines whose memory is plain.
//
// Not modelled: the dummy reads and writes of indexed and read-modify-write
// instructions (harmless on plain memory), interrupts other than BRK, and
// the undocumented opcodes, which stop the run.
#pragma once

#include <cstdint>
#include <string>

namespace cpu6502 {

struct Bus {
  std::uint8_t (*read)(void *ctx, std::uint16_t address);
  void (*write)(void *ctx, std::uint16_t address, std::uint8_t value);
  void *ctx;
};

// Status register bits. Bit 5 always reads as 1; B exists only in the
// copy that PHP and BRK push.
inline constexpr std::uint8_t FLAG_C = 0x01;
inline constexpr std::uint8_t FLAG_Z = 0x02;
inline constexpr std::uint8_t FLAG_I = 0x04;
inline constexpr std::uint8_t FLAG_D = 0x08;
inline constexpr std::uint8_t FLAG_B = 0x10;
inline constexpr std::uint8_t FLAG_U = 0x20;
inline constexpr std::uint8_t FLAG_V = 0x40;
inline constexpr std::uint8_t FLAG_N = 0x80;

struct Cpu {
  std::uint16_t pc = 0;
  std::uint8_t a = 0, x = 0, y = 0;
  std::uint8_t s = 0xFF;
  std::uint8_t p = FLAG_U | FLAG_I;
  unsigned long long cycles = 0;
  Bus bus{};
};

enum class Stop {
  trap,          // the program counter reached the trap address
  cycle_limit,   // the cycle budget ran out first
  undocumented,  // an opcode outside the documented set
};

struct RunResult {
  Stop stop = Stop::trap;
  std::uint8_t opcode = 0;     // for undocumented: the opcode ...
  std::uint16_t address = 0;   // ... and where it stands
};

// 1 when the opcode belongs to the documented set.
int documented(std::uint8_t opcode);

// Plain memory, reached directly: `bytes` holds #0000-#FFFF. Every write
// to an address from `watch_first` to `watch_last` (watch_first <=
// watch_last) is watched: the lowest such address written is kept in
// `lowest_watched_write` (-1 while none is), across runs and calls.
struct Memory {
  std::uint8_t *bytes = nullptr;
  std::uint16_t watch_first = 0, watch_last = 0xFFFF;
  int lowest_watched_write = -1;
};

// Executes one instruction at pc, through cpu.bus. Returns 0, or -1 without touching
// anything when the opcode is undocumented.
int step(Cpu &cpu);

// Runs until pc equals `trap` (checked before every instruction), until
// `cpu.cycles` reaches `max_cycles`, or until an undocumented opcode;
// through cpu.bus.
RunResult run(Cpu &cpu, std::uint16_t trap, unsigned long long max_cycles);

// The same over `memory`, reached directly (cpu.bus is not used).
RunResult run(Cpu &cpu, Memory &memory, std::uint16_t trap, unsigned long long max_cycles);

// Pushes `trap` - 1 as a JSR would and starts at `address`: the routine's
// final RTS lands on `trap`. Through cpu.bus, or into `memory`.
void call(Cpu &cpu, std::uint16_t address, std::uint16_t trap);
void call(Cpu &cpu, Memory &memory, std::uint16_t address, std::uint16_t trap);

// "undocumented opcode $02 at #1234", "cycle limit of N reached at #1234".
std::string describe(const Cpu &cpu, const RunResult &result, unsigned long long max_cycles);

}  // namespace cpu6502
