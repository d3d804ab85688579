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

// Addressing modes. `penalty` adds the cycle that a read spends when the
// indexed address leaves the base's page; stores and read-modify-write
// instructions always spend it, so their base count includes it.
u16 imm(Cpu &c) { return c.pc++; }
u16 zp(Cpu &c) { return fetch(c); }
u16 zpx(Cpu &c) { return static_cast<u8>(fetch(c) + c.x); }
u16 zpy(Cpu &c) { return static_cast<u8>(fetch(c) + c.y); }
u16 abs(Cpu &c) { return fetch16(c); }
u16 indexed(Cpu &c, u16 base, u8 index, bool penalty) {
  u16 a = static_cast<u16>(base + index);
  if (penalty && (a & 0xFF00) != (base & 0xFF00)) ++c.cycles;
  return a;
}
u16 absx(Cpu &c, bool penalty = true) { return indexed(c, fetch16(c), c.x, penalty); }
u16 absy(Cpu &c, bool penalty = true) { return indexed(c, fetch16(c), c.y, penalty); }
// The pointer's two bytes both come from page 0: (#FF) wraps to #00.
u16 zp_pointer(Cpu &c, u8 z) { return static_cast<u16>(rd(c, z) | rd(c, static_cast<u8>(z + 1)) << 8); }
u16 indx(Cpu &c) { return zp_pointer(c, static_cast<u8>(fetch(c) + c.x)); }
u16 indy(Cpu &c, bool penalty = true) { return indexed(c, zp_pointer(c, fetch(c)), c.y, penalty); }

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

void cmp(Cpu &c, u8 reg, u8 v) {
  set(c, FLAG_C, reg >= v);
  nz(c, static_cast<u8>(reg - v));
}

void bit(Cpu &c, u8 v) {
  set(c, FLAG_Z, (c.a & v) == 0);
  set(c, FLAG_N, (v & 0x80) != 0);
  set(c, FLAG_V, (v & 0x40) != 0);
}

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

// Read-modify-write on memory.
void rmw(Cpu &c, u16 a, u8 (*f)(Cpu &, u8)) { wr(c, a, f(c, rd(c, a))); }
u8 inc(Cpu &c, u8 v) { return nz(c, static_cast<u8>(v + 1)); }
u8 dec(Cpu &c, u8 v) { return nz(c, static_cast<u8>(v - 1)); }

// Taken: one cycle more, and one more again when the target lies in
// another page than the instruction that follows the branch.
void branch(Cpu &c, bool taken) {
  const auto offset = static_cast<std::int8_t>(fetch(c));
  c.cycles += 2;
  if (!taken) return;
  const u16 target = static_cast<u16>(c.pc + offset);
  c.cycles += (target & 0xFF00) != (c.pc & 0xFF00) ? 2 : 1;
  c.pc = target;
}

void push16(Cpu &c, u16 v) {
  push(c, static_cast<u8>(v >> 8));
  push(c, static_cast<u8>(v));
}
u16 pull16(Cpu &c) {
  u8 lo = pull(c);
  return static_cast<u16>(lo | pull(c) << 8);
}
void pull_p(Cpu &c) { c.p = static_cast<u8>((pull(c) | FLAG_U) & ~FLAG_B); }

using Op = void (*)(Cpu &);

#define LOAD(reg, mode, n) [](Cpu &c) { c.reg = nz(c, rd(c, mode(c))); c.cycles += n; }
#define STORE(reg, mode, n) [](Cpu &c) { wr(c, mode, c.reg); c.cycles += n; }
#define ALU(expr, mode, n) [](Cpu &c) { u8 v = rd(c, mode(c)); expr; c.cycles += n; }
#define RMW(f, mode, n) [](Cpu &c) { rmw(c, mode, f); c.cycles += n; }
#define ACC(f) [](Cpu &c) { c.a = f(c, c.a); c.cycles += 2; }
#define IMPLIED(body) [](Cpu &c) { body; c.cycles += 2; }
#define BRANCH(cond) [](Cpu &c) { branch(c, cond); }

#define ALU_ALL(expr, o_imm, o_zp, o_zpx, o_abs, o_absx, o_absy, o_indx, o_indy) \
  t[o_imm] = ALU(expr, imm, 2);                                                  \
  t[o_zp] = ALU(expr, zp, 3);                                                    \
  t[o_zpx] = ALU(expr, zpx, 4);                                                  \
  t[o_abs] = ALU(expr, abs, 4);                                                  \
  t[o_absx] = ALU(expr, absx, 4);                                                \
  t[o_absy] = ALU(expr, absy, 4);                                                \
  t[o_indx] = ALU(expr, indx, 6);                                                \
  t[o_indy] = ALU(expr, indy, 5)

#define SHIFT_ALL(f, o_acc, o_zp, o_zpx, o_abs, o_absx) \
  t[o_acc] = ACC(f);                                    \
  t[o_zp] = RMW(f, zp(c), 5);                           \
  t[o_zpx] = RMW(f, zpx(c), 6);                         \
  t[o_abs] = RMW(f, abs(c), 6);                         \
  t[o_absx] = RMW(f, absx(c, false), 7)

std::array<Op, 256> make_table() {
  std::array<Op, 256> t{};

  ALU_ALL(adc(c, v), 0x69, 0x65, 0x75, 0x6D, 0x7D, 0x79, 0x61, 0x71);
  ALU_ALL(sbc(c, v), 0xE9, 0xE5, 0xF5, 0xED, 0xFD, 0xF9, 0xE1, 0xF1);
  ALU_ALL(c.a = nz(c, c.a & v), 0x29, 0x25, 0x35, 0x2D, 0x3D, 0x39, 0x21, 0x31);
  ALU_ALL(c.a = nz(c, c.a | v), 0x09, 0x05, 0x15, 0x0D, 0x1D, 0x19, 0x01, 0x11);
  ALU_ALL(c.a = nz(c, c.a ^ v), 0x49, 0x45, 0x55, 0x4D, 0x5D, 0x59, 0x41, 0x51);
  ALU_ALL(cmp(c, c.a, v), 0xC9, 0xC5, 0xD5, 0xCD, 0xDD, 0xD9, 0xC1, 0xD1);
  ALU_ALL(c.a = nz(c, v), 0xA9, 0xA5, 0xB5, 0xAD, 0xBD, 0xB9, 0xA1, 0xB1);

  t[0xA2] = LOAD(x, imm, 2);
  t[0xA6] = LOAD(x, zp, 3);
  t[0xB6] = LOAD(x, zpy, 4);
  t[0xAE] = LOAD(x, abs, 4);
  t[0xBE] = LOAD(x, absy, 4);
  t[0xA0] = LOAD(y, imm, 2);
  t[0xA4] = LOAD(y, zp, 3);
  t[0xB4] = LOAD(y, zpx, 4);
  t[0xAC] = LOAD(y, abs, 4);
  t[0xBC] = LOAD(y, absx, 4);

  t[0x85] = STORE(a, zp(c), 3);
  t[0x95] = STORE(a, zpx(c), 4);
  t[0x8D] = STORE(a, abs(c), 4);
  t[0x9D] = STORE(a, absx(c, false), 5);
  t[0x99] = STORE(a, absy(c, false), 5);
  t[0x81] = STORE(a, indx(c), 6);
  t[0x91] = STORE(a, indy(c, false), 6);
  t[0x86] = STORE(x, zp(c), 3);
  t[0x96] = STORE(x, zpy(c), 4);
  t[0x8E] = STORE(x, abs(c), 4);
  t[0x84] = STORE(y, zp(c), 3);
  t[0x94] = STORE(y, zpx(c), 4);
  t[0x8C] = STORE(y, abs(c), 4);

  t[0xE0] = ALU(cmp(c, c.x, v), imm, 2);
  t[0xE4] = ALU(cmp(c, c.x, v), zp, 3);
  t[0xEC] = ALU(cmp(c, c.x, v), abs, 4);
  t[0xC0] = ALU(cmp(c, c.y, v), imm, 2);
  t[0xC4] = ALU(cmp(c, c.y, v), zp, 3);
  t[0xCC] = ALU(cmp(c, c.y, v), abs, 4);
  t[0x24] = ALU(bit(c, v), zp, 3);
  t[0x2C] = ALU(bit(c, v), abs, 4);

  SHIFT_ALL(asl, 0x0A, 0x06, 0x16, 0x0E, 0x1E);
  SHIFT_ALL(lsr, 0x4A, 0x46, 0x56, 0x4E, 0x5E);
  SHIFT_ALL(rol, 0x2A, 0x26, 0x36, 0x2E, 0x3E);
  SHIFT_ALL(ror, 0x6A, 0x66, 0x76, 0x6E, 0x7E);
  t[0xE6] = RMW(inc, zp(c), 5);
  t[0xF6] = RMW(inc, zpx(c), 6);
  t[0xEE] = RMW(inc, abs(c), 6);
  t[0xFE] = RMW(inc, absx(c, false), 7);
  t[0xC6] = RMW(dec, zp(c), 5);
  t[0xD6] = RMW(dec, zpx(c), 6);
  t[0xCE] = RMW(dec, abs(c), 6);
  t[0xDE] = RMW(dec, absx(c, false), 7);

  t[0xE8] = IMPLIED(c.x = nz(c, static_cast<u8>(c.x + 1)));
  t[0xC8] = IMPLIED(c.y = nz(c, static_cast<u8>(c.y + 1)));
  t[0xCA] = IMPLIED(c.x = nz(c, static_cast<u8>(c.x - 1)));
  t[0x88] = IMPLIED(c.y = nz(c, static_cast<u8>(c.y - 1)));
  t[0xAA] = IMPLIED(c.x = nz(c, c.a));
  t[0xA8] = IMPLIED(c.y = nz(c, c.a));
  t[0x8A] = IMPLIED(c.a = nz(c, c.x));
  t[0x98] = IMPLIED(c.a = nz(c, c.y));
  t[0xBA] = IMPLIED(c.x = nz(c, c.s));
  t[0x9A] = IMPLIED(c.s = c.x);
  t[0x18] = IMPLIED(set(c, FLAG_C, false));
  t[0x38] = IMPLIED(set(c, FLAG_C, true));
  t[0x58] = IMPLIED(set(c, FLAG_I, false));
  t[0x78] = IMPLIED(set(c, FLAG_I, true));
  t[0xD8] = IMPLIED(set(c, FLAG_D, false));
  t[0xF8] = IMPLIED(set(c, FLAG_D, true));
  t[0xB8] = IMPLIED(set(c, FLAG_V, false));
  t[0xEA] = IMPLIED((void)c);

  t[0x10] = BRANCH(!(c.p & FLAG_N));
  t[0x30] = BRANCH(c.p & FLAG_N);
  t[0x50] = BRANCH(!(c.p & FLAG_V));
  t[0x70] = BRANCH(c.p & FLAG_V);
  t[0x90] = BRANCH(!(c.p & FLAG_C));
  t[0xB0] = BRANCH(c.p & FLAG_C);
  t[0xD0] = BRANCH(!(c.p & FLAG_Z));
  t[0xF0] = BRANCH(c.p & FLAG_Z);

  t[0x48] = [](Cpu &c) { push(c, c.a); c.cycles += 3; };
  t[0x08] = [](Cpu &c) { push(c, static_cast<u8>(c.p | FLAG_B | FLAG_U)); c.cycles += 3; };
  t[0x68] = [](Cpu &c) { c.a = nz(c, pull(c)); c.cycles += 4; };
  t[0x28] = [](Cpu &c) { pull_p(c); c.cycles += 4; };

  t[0x4C] = [](Cpu &c) { c.pc = fetch16(c); c.cycles += 3; };
  // The pointer's high byte is read from the start of the same page when
  // its low byte lies at #xxFF.
  t[0x6C] = [](Cpu &c) {
    u16 ptr = fetch16(c);
    u16 hi = static_cast<u16>((ptr & 0xFF00) | ((ptr + 1) & 0x00FF));
    c.pc = static_cast<u16>(rd(c, ptr) | rd(c, hi) << 8);
    c.cycles += 5;
  };
  t[0x20] = [](Cpu &c) {
    u16 target = fetch16(c);
    push16(c, static_cast<u16>(c.pc - 1));
    c.pc = target;
    c.cycles += 6;
  };
  t[0x60] = [](Cpu &c) { c.pc = static_cast<u16>(pull16(c) + 1); c.cycles += 6; };
  t[0x40] = [](Cpu &c) {
    pull_p(c);
    c.pc = pull16(c);
    c.cycles += 6;
  };
  // BRK skips the byte after it; the pushed status has B set.
  t[0x00] = [](Cpu &c) {
    push16(c, static_cast<u16>(c.pc + 1));
    push(c, static_cast<u8>(c.p | FLAG_B | FLAG_U));
    set(c, FLAG_I, true);
    c.pc = static_cast<u16>(rd(c, 0xFFFE) | rd(c, 0xFFFF) << 8);
    c.cycles += 7;
  };
  return t;
}

#undef LOAD
#undef STORE
#undef ALU
#undef RMW
#undef ACC
#undef IMPLIED
#undef BRANCH
#undef ALU_ALL
#undef SHIFT_ALL

const std::array<Op, 256> table = make_table();

}  // namespace

int documented(std::uint8_t opcode) { return table[opcode] != nullptr ? 1 : 0; }

int step(Cpu &cpu) {
  Op op = table[rd(cpu, cpu.pc)];
  if (op == nullptr) return -1;
  ++cpu.pc;
  op(cpu);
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
