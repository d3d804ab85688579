#include "cpu/cpu6502.h"

#include <array>
#include <cstdio>
#include <type_traits>

namespace cpu6502 {

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;

// The two ways the core reaches memory. Each is a template argument of the
// core, so that its accesses are inlined into every instruction.
// Besides bytes, each reads the 16-bit words of operands and pointers, low
// byte first: at `a` and a + 1 (wrapping past #FFFF), or in page 0 at `z`
// and z + 1 (wrapping past #FF).
struct BusAccess {
  Bus bus;
  u8 read(u16 a) const { return bus.read(bus.ctx, a); }
  void write(u16 a, u8 v) const { bus.write(bus.ctx, a, v); }
  void write_low(u16 a, u8 v) const { write(a, v); }
  u16 word(u16 a) const {
    const u8 lo = read(a);
    return static_cast<u16>(lo | read(static_cast<u16>(a + 1)) << 8);
  }
  u16 zp_word(u8 z) const {
    const u8 lo = read(z);
    return static_cast<u16>(lo | read(static_cast<u8>(z + 1)) << 8);
  }
};

// `low_pages_watched` false: the window starts above the stack, so that
// writes to page 0 and the stack (write_low) need not be compared.
template <bool low_pages_watched>
struct DirectAccess {
  u8 *bytes;
  u16 watch_first;
  unsigned lowest;  // offset from watch_first of the lowest watched write; past the window: none yet
  u8 read(u16 a) const { return bytes[a]; }
  // Two loads and no test for the wrap: a 16-bit load would also wait for
  // the byte that INC has just stored.
  u16 word(u16 a) const { return static_cast<u16>(bytes[a] | bytes[static_cast<u16>(a + 1)] << 8); }
  u16 zp_word(u8 z) const { return static_cast<u16>(bytes[z] | bytes[static_cast<u8>(z + 1)] << 8); }
  // A write to page 0 or the stack.
  void write_low(u16 a, u8 v) {
    if constexpr (low_pages_watched) write(a, v);
    else bytes[a] = v;
  }
  void write(u16 a, u8 v) {
    bytes[a] = v;
    // One comparison: an address below the window wraps to a large offset.
    const unsigned offset = static_cast<u16>(a - watch_first);
    if (offset < lowest) lowest = offset;
  }
};

// The registers as the instructions see them, with the memory beside them:
// a local of run(), so that the compiler can keep them in registers. The
// three flags that nearly every instruction sets are kept apart, each as
// the instruction leaves it, so that setting one costs a move: N and Z in
// `nz` (below), C in `c_flag`. `p` holds the other bits of the status
// register, V among them (few instructions set it); one value fewer to
// keep in the host's registers.
template <class Memory>
struct State {
  u16 pc;
  u8 a, x, y, s, p;
  unsigned nz;
  bool c_flag;
  unsigned long long cycles;
  Memory mem;
};

constexpr u8 SPLIT_FLAGS = FLAG_N | FLAG_Z | FLAG_C;

// N and Z as one value: most instructions leave their result byte, whose
// bit 7 is N and which is 0 for Z. Where the two are set apart (BIT, PLP,
// decimal ADC) a value is made that gives both: bit 8 stands for N when
// the low byte is 0.
constexpr unsigned nz_of(bool n, bool z) { return z ? (n ? 0x100u : 0u) : (n ? 0x80u : 1u); }
constexpr bool n_of(unsigned nz) { return (nz & 0x180) != 0; }
constexpr bool z_of(unsigned nz) { return (nz & 0xFF) == 0; }

template <class Memory>
void set_status(State<Memory> &c, u8 p) {
  c.p = static_cast<u8>(p & ~SPLIT_FLAGS);
  c.nz = nz_of((p & FLAG_N) != 0, (p & FLAG_Z) != 0);
  c.c_flag = (p & FLAG_C) != 0;
}

template <class Memory>
u8 status(const State<Memory> &c) {
  return static_cast<u8>(c.p | (n_of(c.nz) ? FLAG_N : 0) | (z_of(c.nz) ? FLAG_Z : 0) | (c.c_flag ? FLAG_C : 0));
}

template <class Memory>
State<Memory> state_of(const Cpu &cpu, Memory mem) {
  State<Memory> c{cpu.pc, cpu.a, cpu.x, cpu.y, cpu.s, 0, 0, false, cpu.cycles, mem};
  set_status(c, cpu.p);
  return c;
}

template <class Memory>
void put_back(const State<Memory> &c, Cpu &cpu) {
  cpu.pc = c.pc;
  cpu.a = c.a;
  cpu.x = c.x;
  cpu.y = c.y;
  cpu.s = c.s;
  cpu.p = status(c);
  cpu.cycles = c.cycles;
}

// How an indexed address is used (see the addressing modes below).
enum class Access { reading, writing };

// The instruction set over one kind of memory.
template <class Memory>
struct Core {
  using C = State<Memory>;



  static u8 rd(C &c, u16 a) { return c.mem.read(a); }
  static void wr(C &c, u16 a, u8 v) { c.mem.write(a, v); }
  static u8 fetch(C &c) { return rd(c, c.pc++); }
  static u16 fetch16(C &c) {
    const u16 w = c.mem.word(c.pc);
    c.pc = static_cast<u16>(c.pc + 2);
    return w;
  }

  static void push(C &c, u8 v) { c.mem.write_low(static_cast<u16>(0x100 | c.s--), v); }
  static u8 pull(C &c) { return rd(c, static_cast<u16>(0x100 | ++c.s)); }

  template <u8 flag>
  static void set(C &c, bool on) {
    if constexpr (flag == FLAG_N) c.nz = nz_of(on, z_of(c.nz));
    else if constexpr (flag == FLAG_Z) c.nz = nz_of(n_of(c.nz), on);
    else if constexpr (flag == FLAG_C) c.c_flag = on;
    else c.p = static_cast<u8>(on ? c.p | flag : c.p & ~flag);
  }
  template <u8 flag>
  static bool get(const C &c) {
    if constexpr (flag == FLAG_N) return n_of(c.nz);
    else if constexpr (flag == FLAG_Z) return z_of(c.nz);
    else if constexpr (flag == FLAG_C) return c.c_flag;
    else return (c.p & flag) != 0;
  }
  static u8 nz(C &c, u8 v) {
    c.nz = v;
    return v;
  }
  static int carry(const C &c) { return c.c_flag ? 1 : 0; }

  // A pointer or vector, low byte first; where its high byte lies is the
  // caller's (page 0 wraps, and so does JMP's pointer at #xxFF).
  static u16 read16(C &c, u16 lo_at, u16 hi_at) {
    const u8 lo = rd(c, lo_at);
    return static_cast<u16>(lo | rd(c, hi_at) << 8);
  }

  // Addressing modes. Every one has the same shape, `u16 mode(C &)`: it
  // fetches the instruction's operand bytes and returns the effective
  // address, where the instruction then reads or writes its operand through
  // the bus (the immediate mode returns the address of its own operand
  // byte). Every instruction with a memory operand, read, store or
  // read-modify-write, takes its address from one of them as its `Mode`
  // template argument. The indexed modes are made for an access: reading,
  // the crossing of a page by the index costs one cycle more; writing
  // (stores and read-modify-write), that cycle is always spent, so the
  // instruction's base count includes it.
  using Mode = u16 (*)(C &);

  template <Access access>
  static u16 indexed(C &c, u16 base, u8 index) {
    const u16 a = static_cast<u16>(base + index);
    if (access == Access::reading && (a & 0xFF00) != (base & 0xFF00)) ++c.cycles;
    return a;
  }
  // The pointer's two bytes both come from page 0: (#FF) wraps to #00.
  static u16 zp_pointer(C &c, u8 z) { return c.mem.zp_word(z); }

  static u16 imm(C &c) { return c.pc++; }
  static u16 zp(C &c) { return fetch(c); }
  static u16 zpx(C &c) { return static_cast<u8>(fetch(c) + c.x); }
  static u16 zpy(C &c) { return static_cast<u8>(fetch(c) + c.y); }
  static u16 abs(C &c) { return fetch16(c); }
  template <Access access>
  static u16 absx(C &c) { return indexed<access>(c, fetch16(c), c.x); }
  template <Access access>
  static u16 absy(C &c) { return indexed<access>(c, fetch16(c), c.y); }
  static u16 indx(C &c) { return zp_pointer(c, static_cast<u8>(fetch(c) + c.x)); }
  template <Access access>
  static u16 indy(C &c) { return indexed<access>(c, zp_pointer(c, fetch(c)), c.y); }

  // What an instruction does with a byte it has read.
  using Reg = u8 C::*;
  template <Reg r>
  static void load(C &c, u8 v) { c.*r = nz(c, v); }
  static void ora(C &c, u8 v) { c.a = nz(c, c.a | v); }
  static void and_(C &c, u8 v) { c.a = nz(c, c.a & v); }
  static void eor(C &c, u8 v) { c.a = nz(c, c.a ^ v); }

  static void adc(C &c, u8 v) {
    const int a = c.a, cin = carry(c);
    const int binary = a + v + cin;
    if (__builtin_expect(!(c.p & FLAG_D), 1)) {
      set<FLAG_V>(c, (~(a ^ v) & (a ^ binary) & 0x80) != 0);
      set<FLAG_C>(c, binary > 0xFF);
      c.a = nz(c, static_cast<u8>(binary));
      return;
    }
    // NMOS decimal: Z comes from the binary sum, N and V from the sum after
    // the low digit's adjustment only, C from the fully adjusted sum.
    int lo = (a & 0x0F) + (v & 0x0F) + cin;
    if (lo >= 0x0A) lo = ((lo + 0x06) & 0x0F) + 0x10;
    int t = (a & 0xF0) + (v & 0xF0) + lo;
    c.nz = nz_of((t & 0x80) != 0, (binary & 0xFF) == 0);
    set<FLAG_V>(c, (~(a ^ v) & (a ^ t) & 0x80) != 0);
    if (t >= 0xA0) t += 0x60;
    set<FLAG_C>(c, t >= 0x100);
    c.a = static_cast<u8>(t);
  }

  static void sbc(C &c, u8 v) {
    const int a = c.a, borrow = 1 - carry(c);
    const int binary = a - v - borrow;
    // All four flags come from the binary difference, in decimal mode too.
    set<FLAG_V>(c, ((a ^ v) & (a ^ binary) & 0x80) != 0);
    set<FLAG_C>(c, binary >= 0);
    nz(c, static_cast<u8>(binary));
    if (__builtin_expect(!(c.p & FLAG_D), 1)) {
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
  static void compare(C &c, u8 v) {
    set<FLAG_C>(c, c.*r >= v);
    nz(c, static_cast<u8>(c.*r - v));
  }

  static void bit(C &c, u8 v) {
    c.nz = nz_of((v & 0x80) != 0, (c.a & v) == 0);
    set<FLAG_V>(c, (v & 0x40) != 0);
  }

  // What a read-modify-write instruction makes of its byte.
  static u8 asl(C &c, u8 v) {
    set<FLAG_C>(c, (v & 0x80) != 0);
    return nz(c, static_cast<u8>(v << 1));
  }
  static u8 lsr(C &c, u8 v) {
    set<FLAG_C>(c, (v & 0x01) != 0);
    return nz(c, static_cast<u8>(v >> 1));
  }
  static u8 rol(C &c, u8 v) {
    const int in = carry(c);
    set<FLAG_C>(c, (v & 0x80) != 0);
    return nz(c, static_cast<u8>(v << 1 | in));
  }
  static u8 ror(C &c, u8 v) {
    const int in = carry(c);
    set<FLAG_C>(c, (v & 0x01) != 0);
    return nz(c, static_cast<u8>(v >> 1 | in << 7));
  }
  static u8 inc(C &c, u8 v) { return nz(c, static_cast<u8>(v + 1)); }
  static u8 dec(C &c, u8 v) { return nz(c, static_cast<u8>(v - 1)); }

  static void push16(C &c, u16 v) {
    push(c, static_cast<u8>(v >> 8));
    push(c, static_cast<u8>(v));
  }
  static u16 pull16(C &c) {
    const u8 lo = pull(c);
    return static_cast<u16>(lo | pull(c) << 8);
  }
  static void pull_p(C &c) { set_status(c, static_cast<u8>((pull(c) | FLAG_U) & ~FLAG_B)); }

  // One function per opcode, most of them made from the families below:
  // the operation, the mode and the cycle count (page crossings aside) are
  // template arguments.
  using Op = void (*)(C &);
  using Use = void (*)(C &, u8);
  using Modify = u8 (*)(C &, u8);

  template <Use f, Mode mode, int cycles>
  static void read(C &c) {
    f(c, rd(c, mode(c)));
    c.cycles += cycles;
  }
  // `page0`: the mode's addresses all lie in page 0.
  template <Reg r, Mode mode, int cycles, bool page0 = false>
  static void store(C &c) {
    if constexpr (page0) c.mem.write_low(mode(c), c.*r);
    else wr(c, mode(c), c.*r);
    c.cycles += cycles;
  }
  template <Modify f, Mode mode, int cycles, bool page0 = false>
  static void modify(C &c) {
    const u16 a = mode(c);
    if constexpr (page0) c.mem.write_low(a, f(c, rd(c, a)));
    else wr(c, a, f(c, rd(c, a)));
    c.cycles += cycles;
  }
  template <Modify f>
  static void modify_a(C &c) {
    c.a = f(c, c.a);
    c.cycles += 2;
  }
  template <Reg r, int by>
  static void count(C &c) {
    c.*r = nz(c, static_cast<u8>(c.*r + by));
    c.cycles += 2;
  }
  template <Reg from, Reg to>
  static void transfer(C &c) {
    c.*to = nz(c, c.*from);
    c.cycles += 2;
  }
  static void txs(C &c) {
    c.s = c.x;
    c.cycles += 2;
  }
  template <u8 mask, bool on>
  static void flag(C &c) {
    set<mask>(c, on);
    c.cycles += 2;
  }
  static void nop(C &c) { c.cycles += 2; }

  // Taken: one cycle more, and one more again when the target lies in
  // another page than the instruction that follows the branch.
  template <u8 mask, bool when_set>
  static void branch(C &c) {
    const auto offset = static_cast<std::int8_t>(rd(c, imm(c)));
    c.cycles += 2;
    if (get<mask>(c) != when_set) return;
    const u16 target = static_cast<u16>(c.pc + offset);
    c.cycles += (target & 0xFF00) != (c.pc & 0xFF00) ? 2 : 1;
    c.pc = target;
  }

  static void pha(C &c) {
    push(c, c.a);
    c.cycles += 3;
  }
  static void php(C &c) {
    push(c, static_cast<u8>(status(c) | FLAG_B | FLAG_U));
    c.cycles += 3;
  }
  static void pla(C &c) {
    c.a = nz(c, pull(c));
    c.cycles += 4;
  }
  static void plp(C &c) {
    pull_p(c);
    c.cycles += 4;
  }
  static void jmp(C &c) {
    c.pc = abs(c);
    c.cycles += 3;
  }
  // The pointer's high byte is read from the start of the same page when
  // its low byte lies at #xxFF.
  static void jmp_indirect(C &c) {
    const u16 ptr = abs(c);
    c.pc = read16(c, ptr, static_cast<u16>((ptr & 0xFF00) | ((ptr + 1) & 0x00FF)));
    c.cycles += 5;
  }
  static void jsr(C &c) {
    const u16 target = abs(c);
    push16(c, static_cast<u16>(c.pc - 1));
    c.pc = target;
    c.cycles += 6;
  }
  static void rts(C &c) {
    c.pc = static_cast<u16>(pull16(c) + 1);
    c.cycles += 6;
  }
  static void rti(C &c) {
    pull_p(c);
    c.pc = pull16(c);
    c.cycles += 6;
  }
  // BRK skips the byte after it; the pushed status has B set.
  static void brk(C &c) {
    push16(c, static_cast<u16>(c.pc + 1));
    push(c, static_cast<u8>(status(c) | FLAG_B | FLAG_U));
    set<FLAG_I>(c, true);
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
  static constexpr void put(Table &t, int code, Op op) {
    const auto i = static_cast<std::size_t>(code);
    if (t.documented[i]) throw "opcode given twice";
    t.documented[i] = true;
    t.op[i] = op;
  }

  // The eight modes of ORA, AND, EOR, ADC, LDA, CMP and SBC, in this order.
  template <Use f>
  static constexpr void accumulator_group(Table &t, int o_imm, int o_zp, int o_zpx, int o_abs, int o_absx, int o_absy,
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
  static constexpr void memory_group(Table &t, int o_zp, int o_zpx, int o_abs, int o_absx) {
    using enum Access;
    put(t, o_zp, modify<f, zp, 5, true>);
    put(t, o_zpx, modify<f, zpx, 6, true>);
    put(t, o_abs, modify<f, abs, 6>);
    put(t, o_absx, modify<f, absx<writing>, 7>);
  }

  static constexpr Table make_table() {
    using enum Access;
    constexpr Reg A = &C::a, X = &C::x, Y = &C::y, S = &C::s;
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

    put(t, 0x85, store<A, zp, 3, true>);
    put(t, 0x95, store<A, zpx, 4, true>);
    put(t, 0x8D, store<A, abs, 4>);
    put(t, 0x9D, store<A, absx<writing>, 5>);
    put(t, 0x99, store<A, absy<writing>, 5>);
    put(t, 0x81, store<A, indx, 6>);
    put(t, 0x91, store<A, indy<writing>, 6>);
    put(t, 0x86, store<X, zp, 3, true>);
    put(t, 0x96, store<X, zpy, 4, true>);
    put(t, 0x8E, store<X, abs, 4>);
    put(t, 0x84, store<Y, zp, 3, true>);
    put(t, 0x94, store<Y, zpx, 4, true>);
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

};

// `documented` marks are the same for both kinds of memory.
constexpr auto direct_table = Core<DirectAccess<true>>::make_table();
constexpr auto direct_table_low = Core<DirectAccess<false>>::make_table();
constexpr auto bus_table = Core<BusAccess>::make_table();

constexpr int documented_count() {
  int n = 0;
  for (bool d : direct_table.documented) n += d ? 1 : 0;
  return n;
}
static_assert(documented_count() == 151, "the documented 6502 set has 151 opcodes");

template <class Memory>
constexpr const typename Core<Memory>::Table &table_of() {
  if constexpr (std::is_same_v<Memory, DirectAccess<true>>) return direct_table;
  else if constexpr (std::is_same_v<Memory, DirectAccess<false>>) return direct_table_low;
  else return bus_table;
}

// One instruction whose opcode, `op`, has been read at pc. Every case
// calls its function by a constant, so that the compiler inlines it: one
// indirect jump an instruction, none for the memory. False, touching
// nothing, for an undocumented opcode.
template <class Memory, int op>
[[gnu::always_inline]] inline bool execute_one(State<Memory> &c) {
  constexpr const auto &t = table_of<Memory>();
  if constexpr (t.documented[op]) {
    constexpr auto f = t.op[op];
    ++c.pc;
    f(c);
    return true;
  } else {
    return false;
  }
}

template <class Memory>
[[gnu::always_inline]] inline bool execute(State<Memory> &c, u8 op) {
  switch (op) {
#define KLIMP_CPU_CASE(n) \
  case n: return execute_one<Memory, n>(c);
#define KLIMP_CPU_CASE4(n) KLIMP_CPU_CASE(n) KLIMP_CPU_CASE(n + 1) KLIMP_CPU_CASE(n + 2) KLIMP_CPU_CASE(n + 3)
#define KLIMP_CPU_CASE16(n) KLIMP_CPU_CASE4(n) KLIMP_CPU_CASE4(n + 4) KLIMP_CPU_CASE4(n + 8) KLIMP_CPU_CASE4(n + 12)
#define KLIMP_CPU_CASE64(n) KLIMP_CPU_CASE16(n) KLIMP_CPU_CASE16(n + 16) KLIMP_CPU_CASE16(n + 32) KLIMP_CPU_CASE16(n + 48)
    KLIMP_CPU_CASE64(0x00)
    KLIMP_CPU_CASE64(0x40)
    KLIMP_CPU_CASE64(0x80)
    KLIMP_CPU_CASE64(0xC0)
#undef KLIMP_CPU_CASE64
#undef KLIMP_CPU_CASE16
#undef KLIMP_CPU_CASE4
#undef KLIMP_CPU_CASE
  }
  return false;
}

// GCC and Clang take the address of a label: each instruction then ends
// in a jump of its own to the next one, which the host predicts from the
// instruction it follows (the decompressor's loop is a short, fixed round
// of them), and no jump back to a common head. WebAssembly has no such
// jumps; there, and elsewhere, a loop over the switch.
#if defined(__GNUC__) && !defined(__wasm__)
#define KLIMP_CPU_THREADED 1
#else
#define KLIMP_CPU_THREADED 0
#endif

// `state` is copied into a local for the run and back after it, so that
// the registers can live in the host's registers meanwhile. Before every
// instruction: pc against the trap, the count against the limit.
template <class Memory>
[[gnu::flatten]] RunResult run_on(State<Memory> &state, u16 trap, unsigned long long max_cycles) {
  State<Memory> c = state;
  RunResult r;
#if KLIMP_CPU_THREADED
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
  // The labels op_00 to op_FF, one for each opcode.
#define KLIMP_CPU_LABEL(h, l) &&op_##h##l,
#define KLIMP_CPU_ROW(m, h) \
  m(h, 0) m(h, 1) m(h, 2) m(h, 3) m(h, 4) m(h, 5) m(h, 6) m(h, 7) m(h, 8) m(h, 9) m(h, A) m(h, B) m(h, C) m(h, D) \
      m(h, E) m(h, F)
#define KLIMP_CPU_ALL(m)                                                                                          \
  KLIMP_CPU_ROW(m, 0) KLIMP_CPU_ROW(m, 1) KLIMP_CPU_ROW(m, 2) KLIMP_CPU_ROW(m, 3) KLIMP_CPU_ROW(m, 4)             \
  KLIMP_CPU_ROW(m, 5) KLIMP_CPU_ROW(m, 6) KLIMP_CPU_ROW(m, 7) KLIMP_CPU_ROW(m, 8) KLIMP_CPU_ROW(m, 9)             \
  KLIMP_CPU_ROW(m, A) KLIMP_CPU_ROW(m, B) KLIMP_CPU_ROW(m, C) KLIMP_CPU_ROW(m, D) KLIMP_CPU_ROW(m, E)             \
  KLIMP_CPU_ROW(m, F)
  static const void *const labels[256] = {KLIMP_CPU_ALL(KLIMP_CPU_LABEL)};
#define KLIMP_CPU_NEXT                                                                  \
  if (__builtin_expect((c.pc == trap) | (c.cycles >= max_cycles), 0)) goto bounds; \
  goto *labels[c.mem.read(c.pc)];
#define KLIMP_CPU_INSTRUCTION(h, l)                                \
  op_##h##l : if (!execute_one<Memory, 0x##h##l>(c)) goto undocumented; \
  KLIMP_CPU_NEXT
  KLIMP_CPU_NEXT
  KLIMP_CPU_ALL(KLIMP_CPU_INSTRUCTION)
#undef KLIMP_CPU_INSTRUCTION
#undef KLIMP_CPU_NEXT
#undef KLIMP_CPU_ALL
#undef KLIMP_CPU_ROW
#undef KLIMP_CPU_LABEL
#pragma GCC diagnostic pop
#else
  for (;;) {
    if (__builtin_expect((c.pc == trap) | (c.cycles >= max_cycles), 0)) goto bounds;
    if (!execute(c, c.mem.read(c.pc))) goto undocumented;
  }
#endif
bounds:
  if (c.pc != trap) {
    r.stop = Stop::cycle_limit;
    r.address = c.pc;
  }
  state = c;
  return r;
undocumented:
  // Nothing has been touched: the opcode is still at pc.
  r.stop = Stop::undocumented;
  r.address = c.pc;
  r.opcode = c.mem.read(c.pc);
  state = c;
  return r;
}

}  // namespace

int documented(std::uint8_t opcode) { return direct_table.documented[opcode] ? 1 : 0; }

int step(Cpu &cpu) {
  State<BusAccess> c = state_of(cpu, BusAccess{cpu.bus});
  if (!execute(c, c.mem.read(c.pc))) return -1;
  put_back(c, cpu);
  return 0;
}

RunResult run(Cpu &cpu, std::uint16_t trap, unsigned long long max_cycles) {
  State<BusAccess> c = state_of(cpu, BusAccess{cpu.bus});
  const RunResult r = run_on(c, trap, max_cycles);
  put_back(c, cpu);
  return r;
}

namespace {

// The state for a run over `memory`, its lowest watched write carried in.
template <bool low>
State<DirectAccess<low>> direct_state(const Cpu &cpu, const Memory &memory, unsigned &none) {
  none = static_cast<unsigned>(memory.watch_last - memory.watch_first) + 1;
  const unsigned lowest = memory.lowest_watched_write < 0
                              ? none
                              : static_cast<unsigned>(memory.lowest_watched_write - memory.watch_first);
  return state_of(cpu, DirectAccess<low>{memory.bytes, memory.watch_first, lowest});
}

template <bool low>
void put_back(const State<DirectAccess<low>> &c, unsigned none, Cpu &cpu, Memory &memory) {
  put_back(c, cpu);
  if (c.mem.lowest < none) memory.lowest_watched_write = memory.watch_first + static_cast<int>(c.mem.lowest);
}

template <bool low>
RunResult run_direct(Cpu &cpu, Memory &memory, std::uint16_t trap, unsigned long long max_cycles) {
  unsigned none;
  State<DirectAccess<low>> c = direct_state<low>(cpu, memory, none);
  const RunResult r = run_on(c, trap, max_cycles);
  put_back(c, none, cpu, memory);
  return r;
}

}  // namespace

RunResult run(Cpu &cpu, Memory &memory, std::uint16_t trap, unsigned long long max_cycles) {
  // Page 0 and the stack need no watching when the window starts above them.
  return memory.watch_first >= 0x200 ? run_direct<false>(cpu, memory, trap, max_cycles)
                                     : run_direct<true>(cpu, memory, trap, max_cycles);
}

void call(Cpu &cpu, std::uint16_t address, std::uint16_t trap) {
  State<BusAccess> c = state_of(cpu, BusAccess{cpu.bus});
  Core<BusAccess>::push16(c, static_cast<u16>(trap - 1));
  c.pc = address;
  put_back(c, cpu);
}

// The pushes, as the run's own writes, are watched too.
void call(Cpu &cpu, Memory &memory, std::uint16_t address, std::uint16_t trap) {
  unsigned none;
  State<DirectAccess<true>> c = direct_state<true>(cpu, memory, none);
  Core<DirectAccess<true>>::push16(c, static_cast<u16>(trap - 1));
  c.pc = address;
  put_back(c, none, cpu, memory);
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
