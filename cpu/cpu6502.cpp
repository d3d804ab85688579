#include "cpu/cpu6502.h"

#include <array>
#include <cstdio>

namespace cpu6502 {

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;

u8 rd(Cpu &c, u16 a) { return c.bus.read(c.bus.ctx, a); }
void wr(Cpu &c, u16 a, u8 v) { c.bus.write(c.bus.ctx, a, v); }
u8 fetch(Cpu &c) { return rd(c, c.pc++); }
u16 fetch16(Cpu &c) {
  u8 lo = fetch(c);
  return static_cast<u16>(lo | fetch(c) << 8);
}

void push(Cpu &c, u8 v) { wr(c, static_cast<u16>(0x100 | c.s--), v); }
u8 pull(Cpu &c) { return rd(c, static_cast<u16>(0x100 | ++c.s)); }

void set(Cpu &c, u8 flag, bool on) { c.p = static_cast<u8>(on ? c.p | flag : c.p & ~flag); }
u8 nz(Cpu &c, u8 v) {
  set(c, FLAG_Z, v == 0);
  set(c, FLAG_N, (v & 0x80) != 0);
  return v;
}
int carry(const Cpu &c) { return c.p & FLAG_C; }

// A pointer or vector, low byte first; where its high byte lies is the
// caller's (page 0 wraps, and so does JMP's pointer at #xxFF).
u16 read16(Cpu &c, u16 lo_at, u16 hi_at) {
  const u8 lo = rd(c, lo_at);
  return static_cast<u16>(lo | rd(c, hi_at) << 8);
}

// Addressing modes. Every one has the same shape, `u16 mode(Cpu &)`: it
// fetches the instruction's operand bytes and returns the effective
// address, where the instruction then reads or writes its operand through
// the bus (the immediate mode returns the address of its own operand
// byte). Every instruction with a memory operand, read, store or
// read-modify-write, takes its address from one of them as its `Mode`
// template argument. The indexed modes are made for an access: reading,
// the crossing of a page by the index costs one cycle more; writing
// (stores and read-modify-write), that cycle is always spent, so the
// instruction's base count includes it.
using Mode = u16 (*)(Cpu &);
enum class Access { reading, writing };

template <Access access>
u16 indexed(Cpu &c, u16 base, u8 index) {
  const u16 a = static_cast<u16>(base + index);
  if (access == Access::reading && (a & 0xFF00) != (base & 0xFF00)) ++c.cycles;
  return a;
}
// The pointer's two bytes both come from page 0: (#FF) wraps to #00.
u16 zp_pointer(Cpu &c, u8 z) { return read16(c, z, static_cast<u8>(z + 1)); }

u16 imm(Cpu &c) { return c.pc++; }
u16 zp(Cpu &c) { return fetch(c); }
u16 zpx(Cpu &c) { return static_cast<u8>(fetch(c) + c.x); }
u16 zpy(Cpu &c) { return static_cast<u8>(fetch(c) + c.y); }
u16 abs(Cpu &c) { return fetch16(c); }
template <Access access>
u16 absx(Cpu &c) { return indexed<access>(c, fetch16(c), c.x); }
template <Access access>
u16 absy(Cpu &c) { return indexed<access>(c, fetch16(c), c.y); }
u16 indx(Cpu &c) { return zp_pointer(c, static_cast<u8>(fetch(c) + c.x)); }
template <Access access>
u16 indy(Cpu &c) { return indexed<access>(c, zp_pointer(c, fetch(c)), c.y); }

// What an instruction does with a byte it has read.
using Reg = u8 Cpu::*;
template <Reg r>
void load(Cpu &c, u8 v) { c.*r = nz(c, v); }
void ora(Cpu &c, u8 v) { c.a = nz(c, c.a | v); }
void and_(Cpu &c, u8 v) { c.a = nz(c, c.a & v); }
void eor(Cpu &c, u8 v) { c.a = nz(c, c.a ^ v); }

void adc(Cpu &c, u8 v) {
  const int a = c.a, cin = carry(c);
  const int binary = a + v + cin;
  if (!(c.p & FLAG_D)) {
    set(c, FLAG_V, (~(a ^ v) & (a ^ binary) & 0x80) != 0);
    set(c, FLAG_C, binary > 0xFF);
    c.a = nz(c, static_cast<u8>(binary));
    return;
  }
  // NMOS decimal: Z comes from the binary sum, N and V from the sum after
  // the low digit's adjustment only, C from the fully adjusted sum.
  int lo = (a & 0x0F) + (v & 0x0F) + cin;
  if (lo >= 0x0A) lo = ((lo + 0x06) & 0x0F) + 0x10;
  int t = (a & 0xF0) + (v & 0xF0) + lo;
  set(c, FLAG_Z, (binary & 0xFF) == 0);
  set(c, FLAG_N, (t & 0x80) != 0);
  set(c, FLAG_V, (~(a ^ v) & (a ^ t) & 0x80) != 0);
  if (t >= 0xA0) t += 0x60;
  set(c, FLAG_C, t >= 0x100);
  c.a = static_cast<u8>(t);
}

void sbc(Cpu &c, u8 v) {
  const int a = c.a, borrow = 1 - carry(c);
  const int binary = a - v - borrow;
  // All four flags come from the binary difference, in decimal mode too.
  set(c, FLAG_V, ((a ^ v) & (a ^ binary) & 0x80) != 0);
  set(c, FLAG_C, binary >= 0);
  nz(c, static_cast<u8>(binary));
  if (!(c.p & FLAG_D)) {
    c.a = static_cast<u8>(binary);
    return;
  }
  int lo = (a & 0x0F) - (v & 0x0F) - borrow;
  if (lo < 0) lo = ((lo - 0x06) & 0x0F) - 0x10;
  int t = (a & 0xF0) - (v & 0xF0) + lo;
  if (t < 0) t -= 0x60;
  c.a = static_cast<u8>(t);
}

template <Reg r>
void compare(Cpu &c, u8 v) {
  set(c, FLAG_C, c.*r >= v);
  nz(c, static_cast<u8>(c.*r - v));
}

void bit(Cpu &c, u8 v) {
  set(c, FLAG_Z, (c.a & v) == 0);
  set(c, FLAG_N, (v & 0x80) != 0);
  set(c, FLAG_V, (v & 0x40) != 0);
}

// What a read-modify-write instruction makes of its byte.
u8 asl(Cpu &c, u8 v) {
  set(c, FLAG_C, (v & 0x80) != 0);
  return nz(c, static_cast<u8>(v << 1));
}
u8 lsr(Cpu &c, u8 v) {
  set(c, FLAG_C, (v & 0x01) != 0);
  return nz(c, static_cast<u8>(v >> 1));
}
u8 rol(Cpu &c, u8 v) {
  const int in = carry(c);
  set(c, FLAG_C, (v & 0x80) != 0);
  return nz(c, static_cast<u8>(v << 1 | in));
}
u8 ror(Cpu &c, u8 v) {
  const int in = carry(c);
  set(c, FLAG_C, (v & 0x01) != 0);
  return nz(c, static_cast<u8>(v >> 1 | in << 7));
}
u8 inc(Cpu &c, u8 v) { return nz(c, static_cast<u8>(v + 1)); }
u8 dec(Cpu &c, u8 v) { return nz(c, static_cast<u8>(v - 1)); }

void push16(Cpu &c, u16 v) {
  push(c, static_cast<u8>(v >> 8));
  push(c, static_cast<u8>(v));
}
u16 pull16(Cpu &c) {
  const u8 lo = pull(c);
  return static_cast<u16>(lo | pull(c) << 8);
}
void pull_p(Cpu &c) { c.p = static_cast<u8>((pull(c) | FLAG_U) & ~FLAG_B); }

// One function per opcode, most of them made from the families below:
// the operation, the mode and the cycle count (page crossings aside) are
// template arguments.
using Op = void (*)(Cpu &);
using Use = void (*)(Cpu &, u8);
using Modify = u8 (*)(Cpu &, u8);

template <Use f, Mode mode, int cycles>
void read(Cpu &c) {
  f(c, rd(c, mode(c)));
  c.cycles += cycles;
}
template <Reg r, Mode mode, int cycles>
void store(Cpu &c) {
  wr(c, mode(c), c.*r);
  c.cycles += cycles;
}
template <Modify f, Mode mode, int cycles>
void modify(Cpu &c) {
  const u16 a = mode(c);
  wr(c, a, f(c, rd(c, a)));
  c.cycles += cycles;
}
template <Modify f>
void modify_a(Cpu &c) {
  c.a = f(c, c.a);
  c.cycles += 2;
}
template <Reg r, int by>
void count(Cpu &c) {
  c.*r = nz(c, static_cast<u8>(c.*r + by));
  c.cycles += 2;
}
template <Reg from, Reg to>
void transfer(Cpu &c) {
  c.*to = nz(c, c.*from);
  c.cycles += 2;
}
void txs(Cpu &c) {
  c.s = c.x;
  c.cycles += 2;
}
template <u8 mask, bool on>
void flag(Cpu &c) {
  set(c, mask, on);
  c.cycles += 2;
}
void nop(Cpu &c) { c.cycles += 2; }

// Taken: one cycle more, and one more again when the target lies in
// another page than the instruction that follows the branch.
template <u8 mask, bool when_set>
void branch(Cpu &c) {
  const auto offset = static_cast<std::int8_t>(rd(c, imm(c)));
  c.cycles += 2;
  if (((c.p & mask) != 0) != when_set) return;
  const u16 target = static_cast<u16>(c.pc + offset);
  c.cycles += (target & 0xFF00) != (c.pc & 0xFF00) ? 2 : 1;
  c.pc = target;
}

void pha(Cpu &c) {
  push(c, c.a);
  c.cycles += 3;
}
void php(Cpu &c) {
  push(c, static_cast<u8>(c.p | FLAG_B | FLAG_U));
  c.cycles += 3;
}
void pla(Cpu &c) {
  c.a = nz(c, pull(c));
  c.cycles += 4;
}
void plp(Cpu &c) {
  pull_p(c);
  c.cycles += 4;
}
void jmp(Cpu &c) {
  c.pc = abs(c);
  c.cycles += 3;
}
// The pointer's high byte is read from the start of the same page when
// its low byte lies at #xxFF.
void jmp_indirect(Cpu &c) {
  const u16 ptr = abs(c);
  c.pc = read16(c, ptr, static_cast<u16>((ptr & 0xFF00) | ((ptr + 1) & 0x00FF)));
  c.cycles += 5;
}
void jsr(Cpu &c) {
  const u16 target = abs(c);
  push16(c, static_cast<u16>(c.pc - 1));
  c.pc = target;
  c.cycles += 6;
}
void rts(Cpu &c) {
  c.pc = static_cast<u16>(pull16(c) + 1);
  c.cycles += 6;
}
void rti(Cpu &c) {
  pull_p(c);
  c.pc = pull16(c);
  c.cycles += 6;
}
// BRK skips the byte after it; the pushed status has B set.
void brk(Cpu &c) {
  push16(c, static_cast<u16>(c.pc + 1));
  push(c, static_cast<u8>(c.p | FLAG_B | FLAG_U));
  set(c, FLAG_I, true);
  c.pc = read16(c, 0xFFFE, 0xFFFF);
  c.cycles += 7;
}

// `documented` marks the slots given an op, so that nothing compares a
// function's address with null in a constant expression (which GCC does
// not fold under UBSan).
struct Table {
  std::array<Op, 256> op{};
  std::array<bool, 256> documented{};
};

// Run at compile time only: a slot given twice is not a constant
// expression, so it stops the build.
constexpr void put(Table &t, int code, Op op) {
  const auto i = static_cast<std::size_t>(code);
  if (t.documented[i]) throw "opcode given twice";
  t.documented[i] = true;
  t.op[i] = op;
}

// The eight modes of ORA, AND, EOR, ADC, LDA, CMP and SBC, in this order.
template <Use f>
constexpr void accumulator_group(Table &t, int o_imm, int o_zp, int o_zpx, int o_abs, int o_absx, int o_absy,
                                 int o_indx, int o_indy) {
  using enum Access;
  put(t, o_imm, read<f, imm, 2>);
  put(t, o_zp, read<f, zp, 3>);
  put(t, o_zpx, read<f, zpx, 4>);
  put(t, o_abs, read<f, abs, 4>);
  put(t, o_absx, read<f, absx<reading>, 4>);
  put(t, o_absy, read<f, absy<reading>, 4>);
  put(t, o_indx, read<f, indx, 6>);
  put(t, o_indy, read<f, indy<reading>, 5>);
}

// The memory modes of the shifts, INC and DEC.
template <Modify f>
constexpr void memory_group(Table &t, int o_zp, int o_zpx, int o_abs, int o_absx) {
  using enum Access;
  put(t, o_zp, modify<f, zp, 5>);
  put(t, o_zpx, modify<f, zpx, 6>);
  put(t, o_abs, modify<f, abs, 6>);
  put(t, o_absx, modify<f, absx<writing>, 7>);
}

constexpr Table make_table() {
  using enum Access;
  constexpr Reg A = &Cpu::a, X = &Cpu::x, Y = &Cpu::y, S = &Cpu::s;
  Table t{};

  accumulator_group<ora>(t, 0x09, 0x05, 0x15, 0x0D, 0x1D, 0x19, 0x01, 0x11);
  accumulator_group<and_>(t, 0x29, 0x25, 0x35, 0x2D, 0x3D, 0x39, 0x21, 0x31);
  accumulator_group<eor>(t, 0x49, 0x45, 0x55, 0x4D, 0x5D, 0x59, 0x41, 0x51);
  accumulator_group<adc>(t, 0x69, 0x65, 0x75, 0x6D, 0x7D, 0x79, 0x61, 0x71);
  accumulator_group<load<A>>(t, 0xA9, 0xA5, 0xB5, 0xAD, 0xBD, 0xB9, 0xA1, 0xB1);
  accumulator_group<compare<A>>(t, 0xC9, 0xC5, 0xD5, 0xCD, 0xDD, 0xD9, 0xC1, 0xD1);
  accumulator_group<sbc>(t, 0xE9, 0xE5, 0xF5, 0xED, 0xFD, 0xF9, 0xE1, 0xF1);

  put(t, 0xA2, read<load<X>, imm, 2>);
  put(t, 0xA6, read<load<X>, zp, 3>);
  put(t, 0xB6, read<load<X>, zpy, 4>);
  put(t, 0xAE, read<load<X>, abs, 4>);
  put(t, 0xBE, read<load<X>, absy<reading>, 4>);
  put(t, 0xA0, read<load<Y>, imm, 2>);
  put(t, 0xA4, read<load<Y>, zp, 3>);
  put(t, 0xB4, read<load<Y>, zpx, 4>);
  put(t, 0xAC, read<load<Y>, abs, 4>);
  put(t, 0xBC, read<load<Y>, absx<reading>, 4>);
  put(t, 0xE0, read<compare<X>, imm, 2>);
  put(t, 0xE4, read<compare<X>, zp, 3>);
  put(t, 0xEC, read<compare<X>, abs, 4>);
  put(t, 0xC0, read<compare<Y>, imm, 2>);
  put(t, 0xC4, read<compare<Y>, zp, 3>);
  put(t, 0xCC, read<compare<Y>, abs, 4>);
  put(t, 0x24, read<bit, zp, 3>);
  put(t, 0x2C, read<bit, abs, 4>);

  put(t, 0x85, store<A, zp, 3>);
  put(t, 0x95, store<A, zpx, 4>);
  put(t, 0x8D, store<A, abs, 4>);
  put(t, 0x9D, store<A, absx<writing>, 5>);
  put(t, 0x99, store<A, absy<writing>, 5>);
  put(t, 0x81, store<A, indx, 6>);
  put(t, 0x91, store<A, indy<writing>, 6>);
  put(t, 0x86, store<X, zp, 3>);
  put(t, 0x96, store<X, zpy, 4>);
  put(t, 0x8E, store<X, abs, 4>);
  put(t, 0x84, store<Y, zp, 3>);
  put(t, 0x94, store<Y, zpx, 4>);
  put(t, 0x8C, store<Y, abs, 4>);

  put(t, 0x0A, modify_a<asl>);
  put(t, 0x4A, modify_a<lsr>);
  put(t, 0x2A, modify_a<rol>);
  put(t, 0x6A, modify_a<ror>);
  memory_group<asl>(t, 0x06, 0x16, 0x0E, 0x1E);
  memory_group<lsr>(t, 0x46, 0x56, 0x4E, 0x5E);
  memory_group<rol>(t, 0x26, 0x36, 0x2E, 0x3E);
  memory_group<ror>(t, 0x66, 0x76, 0x6E, 0x7E);
  memory_group<inc>(t, 0xE6, 0xF6, 0xEE, 0xFE);
  memory_group<dec>(t, 0xC6, 0xD6, 0xCE, 0xDE);

  put(t, 0xE8, count<X, +1>);
  put(t, 0xC8, count<Y, +1>);
  put(t, 0xCA, count<X, -1>);
  put(t, 0x88, count<Y, -1>);
  put(t, 0xAA, transfer<A, X>);
  put(t, 0xA8, transfer<A, Y>);
  put(t, 0x8A, transfer<X, A>);
  put(t, 0x98, transfer<Y, A>);
  put(t, 0xBA, transfer<S, X>);
  put(t, 0x9A, txs);
  put(t, 0x18, flag<FLAG_C, false>);
  put(t, 0x38, flag<FLAG_C, true>);
  put(t, 0x58, flag<FLAG_I, false>);
  put(t, 0x78, flag<FLAG_I, true>);
  put(t, 0xD8, flag<FLAG_D, false>);
  put(t, 0xF8, flag<FLAG_D, true>);
  put(t, 0xB8, flag<FLAG_V, false>);
  put(t, 0xEA, nop);

  put(t, 0x10, branch<FLAG_N, false>);
  put(t, 0x30, branch<FLAG_N, true>);
  put(t, 0x50, branch<FLAG_V, false>);
  put(t, 0x70, branch<FLAG_V, true>);
  put(t, 0x90, branch<FLAG_C, false>);
  put(t, 0xB0, branch<FLAG_C, true>);
  put(t, 0xD0, branch<FLAG_Z, false>);
  put(t, 0xF0, branch<FLAG_Z, true>);

  put(t, 0x48, pha);
  put(t, 0x08, php);
  put(t, 0x68, pla);
  put(t, 0x28, plp);
  put(t, 0x4C, jmp);
  put(t, 0x6C, jmp_indirect);
  put(t, 0x20, jsr);
  put(t, 0x60, rts);
  put(t, 0x40, rti);
  put(t, 0x00, brk);
  return t;
}

constexpr Table table = make_table();

constexpr int documented_count() {
  int n = 0;
  for (bool d : table.documented) n += d ? 1 : 0;
  return n;
}
static_assert(documented_count() == 151, "the documented 6502 set has 151 opcodes");

}  // namespace

int documented(std::uint8_t opcode) { return table.documented[opcode] ? 1 : 0; }

int step(Cpu &cpu) {
  const u8 opcode = rd(cpu, cpu.pc);
  if (!table.documented[opcode]) return -1;
  ++cpu.pc;
  table.op[opcode](cpu);
  return 0;
}

RunResult run(Cpu &cpu, std::uint16_t trap, unsigned long long max_cycles) {
  RunResult r;
  for (;;) {
    if (cpu.pc == trap) return r;
    if (cpu.cycles >= max_cycles) {
      r.stop = Stop::cycle_limit;
      r.address = cpu.pc;
      return r;
    }
    if (step(cpu) != 0) {
      r.stop = Stop::undocumented;
      r.address = cpu.pc;
      r.opcode = rd(cpu, cpu.pc);
      return r;
    }
  }
}

void call(Cpu &cpu, std::uint16_t address, std::uint16_t trap) {
  push16(cpu, static_cast<u16>(trap - 1));
  cpu.pc = address;
}

std::string describe(const Cpu &cpu, const RunResult &result, unsigned long long max_cycles) {
  char text[96];
  switch (result.stop) {
    case Stop::trap:
      std::snprintf(text, sizeof text, "returned after %llu cycles", cpu.cycles);
      break;
    case Stop::cycle_limit:
      std::snprintf(text, sizeof text, "cycle limit of %llu reached at #%04X", max_cycles, result.address);
      break;
    case Stop::undocumented:
      std::snprintf(text, sizeof text, "undocumented opcode $%02X at #%04X", result.opcode, result.address);
      break;
  }
  return text;
}

}  // namespace cpu6502
