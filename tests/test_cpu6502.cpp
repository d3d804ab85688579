// The 6502 core against sim65: the same programs on both, then the whole
// memory (registers stored by the programs themselves) and the cycle
// counts must agree. Plus what sim65 cannot show: undocumented opcodes,
// the cycle limit and the return trap.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cpu/cpu6502.h"
#include "tests/cpu_machine.h"
#include "tests/support/need_sim65.h"
#include "tests/support/sim65.h"
#include "tools/rng.h"

namespace {

enum Mode { IMP, ACC, IMM, ZP, ZPX, ZPY, ABS, ABSX, ABSY, INDX, INDY, REL, SPECIAL };

struct Opcode {
  int code;
  const char *name;
  Mode mode;
};

// Every documented opcode, written down independently of the core.
const Opcode opcodes[] = {
    {0x69, "ADC", IMM},  {0x65, "ADC", ZP},   {0x75, "ADC", ZPX},  {0x6D, "ADC", ABS},  {0x7D, "ADC", ABSX},
    {0x79, "ADC", ABSY}, {0x61, "ADC", INDX}, {0x71, "ADC", INDY}, {0x29, "AND", IMM},  {0x25, "AND", ZP},
    {0x35, "AND", ZPX},  {0x2D, "AND", ABS},  {0x3D, "AND", ABSX}, {0x39, "AND", ABSY}, {0x21, "AND", INDX},
    {0x31, "AND", INDY}, {0x0A, "ASL", ACC},  {0x06, "ASL", ZP},   {0x16, "ASL", ZPX},  {0x0E, "ASL", ABS},
    {0x1E, "ASL", ABSX}, {0x90, "BCC", REL},  {0xB0, "BCS", REL},  {0xF0, "BEQ", REL},  {0x30, "BMI", REL},
    {0xD0, "BNE", REL},  {0x10, "BPL", REL},  {0x50, "BVC", REL},  {0x70, "BVS", REL},  {0x24, "BIT", ZP},
    {0x2C, "BIT", ABS},  {0x00, "BRK", SPECIAL}, {0x18, "CLC", IMP}, {0xD8, "CLD", IMP}, {0x58, "CLI", IMP},
    {0xB8, "CLV", IMP},  {0xC9, "CMP", IMM},  {0xC5, "CMP", ZP},   {0xD5, "CMP", ZPX},  {0xCD, "CMP", ABS},
    {0xDD, "CMP", ABSX}, {0xD9, "CMP", ABSY}, {0xC1, "CMP", INDX}, {0xD1, "CMP", INDY}, {0xE0, "CPX", IMM},
    {0xE4, "CPX", ZP},   {0xEC, "CPX", ABS},  {0xC0, "CPY", IMM},  {0xC4, "CPY", ZP},   {0xCC, "CPY", ABS},
    {0xC6, "DEC", ZP},   {0xD6, "DEC", ZPX},  {0xCE, "DEC", ABS},  {0xDE, "DEC", ABSX}, {0xCA, "DEX", IMP},
    {0x88, "DEY", IMP},  {0x49, "EOR", IMM},  {0x45, "EOR", ZP},   {0x55, "EOR", ZPX},  {0x4D, "EOR", ABS},
    {0x5D, "EOR", ABSX}, {0x59, "EOR", ABSY}, {0x41, "EOR", INDX}, {0x51, "EOR", INDY}, {0xE6, "INC", ZP},
    {0xF6, "INC", ZPX},  {0xEE, "INC", ABS},  {0xFE, "INC", ABSX}, {0xE8, "INX", IMP},  {0xC8, "INY", IMP},
    {0x4C, "JMP", SPECIAL}, {0x6C, "JMP", SPECIAL}, {0x20, "JSR", SPECIAL}, {0xA9, "LDA", IMM}, {0xA5, "LDA", ZP},
    {0xB5, "LDA", ZPX},  {0xAD, "LDA", ABS},  {0xBD, "LDA", ABSX}, {0xB9, "LDA", ABSY}, {0xA1, "LDA", INDX},
    {0xB1, "LDA", INDY}, {0xA2, "LDX", IMM},  {0xA6, "LDX", ZP},   {0xB6, "LDX", ZPY},  {0xAE, "LDX", ABS},
    {0xBE, "LDX", ABSY}, {0xA0, "LDY", IMM},  {0xA4, "LDY", ZP},   {0xB4, "LDY", ZPX},  {0xAC, "LDY", ABS},
    {0xBC, "LDY", ABSX}, {0x4A, "LSR", ACC},  {0x46, "LSR", ZP},   {0x56, "LSR", ZPX},  {0x4E, "LSR", ABS},
    {0x5E, "LSR", ABSX}, {0xEA, "NOP", IMP},  {0x09, "ORA", IMM},  {0x05, "ORA", ZP},   {0x15, "ORA", ZPX},
    {0x0D, "ORA", ABS},  {0x1D, "ORA", ABSX}, {0x19, "ORA", ABSY}, {0x01, "ORA", INDX}, {0x11, "ORA", INDY},
    {0x48, "PHA", IMP},  {0x08, "PHP", IMP},  {0x68, "PLA", IMP},  {0x28, "PLP", IMP},  {0x2A, "ROL", ACC},
    {0x26, "ROL", ZP},   {0x36, "ROL", ZPX},  {0x2E, "ROL", ABS},  {0x3E, "ROL", ABSX}, {0x6A, "ROR", ACC},
    {0x66, "ROR", ZP},   {0x76, "ROR", ZPX},  {0x6E, "ROR", ABS},  {0x7E, "ROR", ABSX}, {0x40, "RTI", SPECIAL},
    {0x60, "RTS", SPECIAL}, {0xE9, "SBC", IMM}, {0xE5, "SBC", ZP}, {0xF5, "SBC", ZPX}, {0xED, "SBC", ABS},
    {0xFD, "SBC", ABSX}, {0xF9, "SBC", ABSY}, {0xE1, "SBC", INDX}, {0xF1, "SBC", INDY}, {0x38, "SEC", IMP},
    {0xF8, "SED", IMP},  {0x78, "SEI", IMP},  {0x85, "STA", ZP},   {0x95, "STA", ZPX},  {0x8D, "STA", ABS},
    {0x9D, "STA", ABSX}, {0x99, "STA", ABSY}, {0x81, "STA", INDX}, {0x91, "STA", INDY}, {0x86, "STX", ZP},
    {0x96, "STX", ZPY},  {0x8E, "STX", ABS},  {0x84, "STY", ZP},   {0x94, "STY", ZPX},  {0x8C, "STY", ABS},
    {0xAA, "TAX", IMP},  {0xA8, "TAY", IMP},  {0xBA, "TSX", IMP},  {0x8A, "TXA", IMP},  {0x9A, "TXS", IMP},
    {0x98, "TYA", IMP},
};

constexpr int PROGRAM = 0x0300;       // main flow of every test program
constexpr int CONTINUE = sim65::WRAPPER + 6;  // the wrapper, right after its JSR
constexpr int RESULTS = 0x4000;       // 8 bytes per case
constexpr int DATA = 0x3000;          // #3000-#3FFF: operands in memory
constexpr int FAR_CODE = 0x0800;      // code placed at chosen addresses

// Writes 6502 code into a whole-memory image.
struct Asm {
  std::vector<std::uint8_t> &mem;
  int pc;
  void b(int v) { mem[static_cast<size_t>(pc++)] = static_cast<std::uint8_t>(v); }
  void w(int v) {
    b(v & 0xFF);
    b(v >> 8 & 0xFF);
  }
  void op(int code, int value) {  // two-byte instruction
    b(code);
    b(value);
  }
  void op16(int code, int address) {
    b(code);
    w(address);
  }
  void lda(int v) { op(0xA9, v); }
  void sta(int address) { op16(0x8D, address); }
  void poke(int address, int v) {
    lda(v);
    sta(address);
  }
  void jmp(int address) { op16(0x4C, address); }
  // Registers and status as the test wants them; the status goes last.
  void set_registers(int a, int x, int y, int p) {
    lda(p);
    b(0x48);  // PHA
    lda(a);
    op(0xA2, x);
    op(0xA0, y);
    b(0x28);  // PLP
  }
  // A, X, Y, P (as PHP pushes it) and S into the case's result slot, then
  // the byte at the effective address when there is one.
  void store_results(int slot, int effective = -1) {
    b(0x08);            // PHP
    sta(slot);          // STA
    op16(0x8E, slot + 1);  // STX
    op16(0x8C, slot + 2);  // STY
    b(0x68);            // PLA
    sta(slot + 3);
    b(0xBA);            // TSX
    op16(0x8E, slot + 4);
    if (effective >= 0) {
      op16(0xAD, effective);
      sta(slot + 5);
    }
  }
  // Back into the wrapper with a sane stack, whatever the program did to S.
  void finish() {
    op(0xA2, 0xFF);
    b(0x9A);
    jmp(CONTINUE);
  }
};

// The faults of sim65's own 6502 that the programs for it step around.
// All four show on the sim65 of cc65 2.19 (Debian's 2.19-1, whose banner
// says V2.18). A later release is assumed to have them fixed, so from 2.20
// on sim65 checks the core on these cases too. Each one is described
// where it is stepped around.
struct Sim65Faults {
  bool rol_absx = false;
  bool cmp_indy_pointer_at_ff = false;
  bool decimal_sbc = false;
  bool branch_page = false;
};

Sim65Faults faults_of(sim65::Version v) {
  const bool up_to_2_19 = v <= sim65::Version{2, 19};
  return {up_to_2_19, up_to_2_19, up_to_2_19, up_to_2_19};
}

// A case of an opcode in one of the memory or register modes: random
// registers, status (decimal mode half the time) and operand, with
// indexed addresses that cross pages and zero-page pointers that wrap.
void emit_plain_case(Asm &as, const Opcode &o, int k, seeded::Rng &rng, bool for_sim65, const Sim65Faults &faults) {
  const int slot = RESULTS + k * 8;
  int a = rng.byte(), x = rng.byte(), y = rng.byte(), p = rng.byte(), value = rng.byte();
  const bool adc_or_sbc = o.name == std::string("ADC") || o.name == std::string("SBC");
  // sim65 up to 2.19 gets the flags of SBC in decimal mode, and every
  // result of #80 or more, wrong: there SBC runs in binary mode, and
  // DecimalSubtractionOverEveryBcdPair covers the decimal mode.
  if (faults.decimal_sbc && o.name == std::string("SBC")) p &= ~0x08;
  // Decimal cases mostly with valid BCD digits, as programs use them.
  if (adc_or_sbc && (p & 0x08) && k % 4 != 3) {
    a = (a >> 4) % 10 * 16 + (a & 0x0F) % 10;
    value = (value >> 4) % 10 * 16 + (value & 0x0F) % 10;
  }
  if (o.code == 0x9A && k % 2 == 0) x = 0xF0 + rng.below(16);  // TXS now and then near the top
  int effective = -1, operand = 0;
  auto pick_data = [&](int room) { return DATA + rng.below(0x1000 - room); };
  switch (o.mode) {
    case IMP:
    case ACC:
      break;
    case IMM:
      operand = value;
      break;
    case ZP:
      operand = rng.byte();
      effective = operand;
      break;
    case ZPX:
    case ZPY:
      operand = rng.byte();
      effective = (operand + (o.mode == ZPX ? x : y)) & 0xFF;
      break;
    case ABS:
      operand = effective = pick_data(1);
      break;
    case ABSX:
    case ABSY:
      operand = pick_data(0x100);
      if (k % 3 == 0) operand = (operand & 0xFF00) | 0xFF;  // crosses unless the index is 0
      effective = operand + (o.mode == ABSX ? x : y);
      break;
    case INDX: {
      operand = rng.byte();
      if (k % 4 == 0) operand = (0xFF - x) & 0xFF;  // pointer's two bytes at #FF and #00
      effective = pick_data(1);
      const int ptr = (operand + x) & 0xFF;
      as.poke(ptr, effective & 0xFF);
      as.poke((ptr + 1) & 0xFF, effective >> 8);
      break;
    }
    case INDY: {
      operand = k % 4 == 0 ? 0xFF : rng.byte();
      // sim65 up to 2.19 takes the pointer's high byte of CMP (zp),Y from
      // #0100 instead of #00 when zp is #FF: there that case is not given
      // to it (the other seven (zp),Y opcodes show the wrap).
      if (faults.cmp_indy_pointer_at_ff && o.code == 0xD1 && operand == 0xFF) operand = 0xFE;
      int base = pick_data(0x100);
      if (k % 3 == 0) base = (base & 0xFF00) | 0xF0;
      effective = base + y;
      as.poke(operand, base & 0xFF);
      as.poke((operand + 1) & 0xFF, base >> 8);
      break;
    }
    default:
      break;
  }
  if (effective >= 0) as.poke(effective, value);
  if (o.code == 0x68 || o.code == 0x28) {  // PLA, PLP: something known to pull
    as.lda(value);
    as.b(0x48);
  }
  as.set_registers(a, x, y, p);
  // sim65 up to 2.19 is thrown off the program by ROL abs,X ($3E): there
  // its program has the same ROL at the absolute effective address ($2E,
  // one cycle less, which the comparison of the cycles takes back).
  if (for_sim65 && faults.rol_absx && o.code == 0x3E) {
    as.op16(0x2E, effective);
    as.store_results(slot, effective);
    return;
  }
  as.b(o.code);
  if (o.mode == IMM || o.mode == ZP || o.mode == ZPX || o.mode == ZPY || o.mode == INDX || o.mode == INDY)
    as.b(operand);
  else if (o.mode == ABS || o.mode == ABSX || o.mode == ABSY)
    as.w(operand);
  as.store_results(slot, effective);
}

// Branch sites relative to a two-page block: where the branch stands and
// its offset. Forward and backward, within the page of the next
// instruction and across it, the extreme offsets, and a branch whose
// operand is the last byte of a page (the page that counts is the one of
// the following instruction).
//
// sim65 up to 2.19 takes the page of the branch opcode instead, so for a
// taken branch at #xxFE it counts one cycle too many forward and one too
// few backward: `sim65_extra`, taken off where that fault is.
struct BranchSite {
  int at;
  int offset;
  int sim65_extra;
};
const BranchSite branch_sites[] = {
    {0x010, 0x20, 0},   {0x0F0, 0x20, 0},  {0x105, -0x20, 0}, {0x180, -0x20, 0}, {0x040, 0x7F, 0},
    {0x1C0, -0x80, 0},  {0x0FE, 0x10, 1},  {0x0FE, -0x10, -1}, {0x0FD, 0x0B, 0},
};

bool flag_for_taken(int code, int &p, bool taken) {
  int flag = 0;
  bool when_set = false;
  switch (code) {
    case 0x10: flag = 0x80; when_set = false; break;
    case 0x30: flag = 0x80; when_set = true; break;
    case 0x50: flag = 0x40; when_set = false; break;
    case 0x70: flag = 0x40; when_set = true; break;
    case 0x90: flag = 0x01; when_set = false; break;
    case 0xB0: flag = 0x01; when_set = true; break;
    case 0xD0: flag = 0x02; when_set = false; break;
    case 0xF0: flag = 0x02; when_set = true; break;
    default: return false;
  }
  p = (taken == when_set) ? (p | flag) : (p & ~flag);
  return true;
}

// Case `only` of the sites, taken and not taken in turn.
int emit_branch_case(Asm &as, const Opcode &o, seeded::Rng &rng, int only) {
  int k = 0;
  for (const BranchSite &site : branch_sites)
    for (bool taken : {true, false}) {
      if (k != only) {
        ++k;
        continue;
      }
      const int block = FAR_CODE + k * 0x200;
      const int slot = RESULTS + k * 8;
      const int at = block + site.at;
      const int next = at + 2;
      const int target = next + site.offset;
      int p = rng.byte();
      flag_for_taken(o.code, p, taken);
      as.set_registers(rng.byte(), rng.byte(), rng.byte(), p);
      as.jmp(at);
      const int back = as.pc;
      Asm far{as.mem, at};
      far.op(o.code, site.offset & 0xFF);
      far.b(0x08);
      far.lda(0x00);
      far.sta(slot + 6);  // not taken
      far.b(0x28);
      far.jmp(back);
      far.pc = target;
      far.b(0x08);  // keep the flags the branch saw
      far.lda(0x01);
      far.sta(slot + 6);  // taken
      far.b(0x28);
      far.jmp(back);
      as.store_results(slot);
      ++k;
    }
  return 1;
}

constexpr int BRANCH_CASES = static_cast<int>(std::size(branch_sites)) * 2;

// JMP, JSR, RTS, RTI and BRK, each landing on code that records where it
// arrived and with what on the stack.
int emit_special_cases(Asm &as, const Opcode &o, seeded::Rng &rng) {
  const int cases = 6;
  for (int k = 0; k < cases; ++k) {
    const int slot = RESULTS + k * 8;
    const int p = rng.byte();
    const int target = FAR_CODE + k * 0x100 + 0x40 + rng.below(0x40);
    // The landing code records; its way back is written once the main
    // flow's next address is known. The stack is compared with the rest
    // of the memory.
    Asm land{as.mem, target};
    land.store_results(slot);
    const int resume = land.pc;
    switch (o.code) {
      case 0x4C:
        as.set_registers(rng.byte(), rng.byte(), rng.byte(), p);
        as.jmp(target);
        break;
      case 0x6C: {
        // Pointers inside a page and at its last byte, where the high
        // byte comes from the start of the same page.
        int ptr = DATA + 0x100 * k + (k % 2 ? 0xFF : rng.below(0xFE));
        as.poke(ptr, target & 0xFF);
        if (ptr % 0x100 == 0xFF) {
          as.poke(ptr - 0xFF, target >> 8);
          as.poke(ptr + 1, (target >> 8) + 0x10);  // the wrong page holds no code
        } else {
          as.poke(ptr + 1, target >> 8);
        }
        as.set_registers(rng.byte(), rng.byte(), rng.byte(), p);
        as.op16(0x6C, ptr);
        break;
      }
      case 0x20:
        as.set_registers(rng.byte(), rng.byte(), rng.byte(), p);
        as.op16(0x20, target);
        break;
      case 0x60:
        as.lda((target - 1) >> 8);
        as.b(0x48);
        as.lda((target - 1) & 0xFF);
        as.b(0x48);
        as.set_registers(rng.byte(), rng.byte(), rng.byte(), p);
        as.b(0x60);
        break;
      case 0x40:
        as.lda(target >> 8);
        as.b(0x48);
        as.lda(target & 0xFF);
        as.b(0x48);
        as.lda(rng.byte());  // status to return with
        as.b(0x48);
        as.set_registers(rng.byte(), rng.byte(), rng.byte(), p);
        as.b(0x40);
        break;
      case 0x00:
        as.poke(0xFFFE, target & 0xFF);
        as.poke(0xFFFF, target >> 8);
        as.set_registers(rng.byte(), rng.byte(), rng.byte(), p);
        as.b(0x00);
        as.b(0x02);  // skipped by BRK
        break;
      default:
        break;
    }
    // Land back in the main flow with a balanced stack.
    const int main_continue = as.pc + 0;
    land.pc = resume;
    land.op(0xA2, 0xFF);
    land.b(0x9A);
    land.jmp(main_continue);
  }
  return cases;
}

// A program for one opcode; returns its number of cases. Branches get one
// program per case, so that no two penalties can cancel in the total.
int build_program(sim65::Machine &m, const Opcode &o, unsigned seed, bool for_sim65, int branch_case,
                  const Sim65Faults &faults) {
  seeded::Rng rng(seed);
  Asm as{m.memory, PROGRAM};
  int cases = 0;
  if (o.mode == REL) {
    cases = emit_branch_case(as, o, rng, branch_case);
  } else if (o.mode == SPECIAL) {
    cases = emit_special_cases(as, o, rng);
  } else {
    cases = (o.name == std::string("ADC") || o.name == std::string("SBC")) ? 64 : 16;
    for (int k = 0; k < cases; ++k) emit_plain_case(as, o, k, rng, for_sim65, faults);
  }
  as.finish();
  // The main flow must not run into code placed elsewhere, nor into data.
  EXPECT_LT(as.pc, o.mode == REL || o.mode == SPECIAL ? FAR_CODE : DATA) << o.name;
  return cases;
}

// First address at which the two memories differ, or -1.
int first_difference(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return static_cast<int>(i);
  return a.size() == b.size() ? -1 : static_cast<int>(std::min(a.size(), b.size()));
}

std::string slot_text(const std::vector<std::uint8_t> &mem, int address) {
  const int slot = RESULTS + (address - RESULTS) / 8 * 8;
  if (address < RESULTS || address >= RESULTS + 0x1000) return "";
  char text[96];
  std::snprintf(text, sizeof text, "case %d: A=%02X X=%02X Y=%02X P=%02X S=%02X M=%02X", (address - RESULTS) / 8,
                mem[slot], mem[slot + 1], mem[slot + 2], mem[slot + 3], mem[slot + 4], mem[slot + 5]);
  return text;
}

// The release read from `sim65 --version`, and whether the programs step
// around the faults for it.
TEST(Sim65Version, ReleaseAndFaultsFromTheVersionLine) {
  struct Case {
    const char *line;
    int major, minor;  // major -1: no release in the line
    bool faults;
  };
  const Case cases[] = {
      {"sim65 V2.18 - Debian 2.19-1", 2, 19, true},  // Debian's number, not the lagging banner
      {"sim65 V2.19", 2, 19, true},
      {"sim65 V2.20 - Git abc123", 2, 20, false},
      {"sim65 V2.13.3", 2, 13, true},
      {"sim65 V3.0 - Debian 3.0-2", 3, 0, false},
      {"sim65: unknown option", -1, 0, false},
      {"", -1, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<sim65::Version> v = sim65::parse_version(c.line);
    if (c.major < 0) {
      EXPECT_FALSE(v);
      continue;
    }
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    const Sim65Faults f = faults_of(*v);
    for (bool fault : {f.rol_absx, f.cmp_indy_pointer_at_ff, f.decimal_sbc, f.branch_page}) EXPECT_EQ(fault, c.faults);
  }
}

TEST(Cpu6502AgainstSim65, EveryDocumentedOpcode) {
  NEED_SIM65();
  const std::optional<sim65::Version> version = sim65::parse_version(sim65::version_line());
  ASSERT_TRUE(version) << "cannot tell the release of sim65 from \"" << sim65::version_line() << "\"";
  const Sim65Faults faults = faults_of(*version);
  ASSERT_EQ(std::size(opcodes), 151u);
  int seen = 0;
  for (const Opcode &o : opcodes) {
    SCOPED_TRACE(std::string(o.name) + " $" + [&] {
      char h[4];
      std::snprintf(h, sizeof h, "%02X", o.code);
      return std::string(h);
    }());
    EXPECT_EQ(cpu6502::documented(static_cast<std::uint8_t>(o.code)), 1);
    for (int branch_case = 0; branch_case < (o.mode == REL ? BRANCH_CASES : 1); ++branch_case) {
      SCOPED_TRACE("branch case " + std::to_string(branch_case));
      sim65::Machine for_sim65, for_core;
      const unsigned seed = 1000u + static_cast<unsigned>(o.code) * 64 + static_cast<unsigned>(branch_case);
      build_program(for_sim65, o, seed, true, branch_case, faults);
      const int cases = build_program(for_core, o, seed, false, branch_case, faults);
      coremachine::Both b = coremachine::run_both(for_sim65, for_core, PROGRAM, 200000);
      ASSERT_TRUE(b.ok) << b.error;
      // Only the translated instructions' own bytes may differ.
      for (int i = 0; i < 0xC000; ++i)
        if (for_sim65.memory[static_cast<size_t>(i)] != for_core.memory[static_cast<size_t>(i)])
          b.sim65_memory[static_cast<size_t>(i)] = b.core_memory[static_cast<size_t>(i)];
      const int at = first_difference(b.sim65_memory, b.core_memory);
      if (at >= 0)
        ADD_FAILURE() << "first difference at #" << std::hex << at << ": sim65 " << int{b.sim65_memory[at]}
                      << ", core " << int{b.core_memory[at]} << "\n  sim65 " << slot_text(b.sim65_memory, at)
                      << "\n  core  " << slot_text(b.core_memory, at);
      long long sim65_wrong = 0;
      if (faults.rol_absx && o.code == 0x3E) sim65_wrong = -cases;
      if (faults.branch_page && o.mode == REL && branch_case % 2 == 0)
        sim65_wrong = branch_sites[branch_case / 2].sim65_extra;
      EXPECT_EQ(b.core_cycles, b.sim65_cycles - sim65_wrong);
    }
    ++seen;
  }
  EXPECT_EQ(seen, 151);
}

std::uint8_t vec_read(void *m, std::uint16_t a) { return (*static_cast<std::vector<std::uint8_t> *>(m))[a]; }
void vec_write(void *m, std::uint16_t a, std::uint8_t v) { (*static_cast<std::vector<std::uint8_t> *>(m))[a] = v; }

// One instruction with an immediate operand; returns A and leaves P in `p`.
int run_immediate(int opcode, int a, int operand, int &p) {
  std::vector<std::uint8_t> mem(0x10000, 0x02);
  mem[0x1000] = static_cast<std::uint8_t>(opcode);
  mem[0x1001] = static_cast<std::uint8_t>(operand);
  cpu6502::Cpu cpu;
  cpu.bus = {vec_read, vec_write, &mem};
  cpu.pc = 0x1000;
  cpu.a = static_cast<std::uint8_t>(a);
  cpu.p = static_cast<std::uint8_t>(p);
  if (cpu6502::step(cpu) != 0 || cpu.cycles != 2) return -1;
  p = cpu.p;
  return cpu.a;
}

int bcd(int n) { return n / 10 * 16 + n % 10; }

// Every pair of two-digit decimal numbers, with and without carry, against
// school arithmetic: the result digits and the carry; for SBC also N, V
// and Z, which the NMOS chip takes from the binary difference.
TEST(Cpu6502, DecimalSubtractionOverEveryBcdPair) {
  int wrong = 0;
  for (int x = 0; x < 100; ++x)
    for (int y = 0; y < 100; ++y)
      for (int cin = 0; cin < 2; ++cin) {
        int p = 0x28 | cin;
        const int sub = run_immediate(0xE9, bcd(x), bcd(y), p);
        const int diff = x - y - (1 - cin);
        const int binary = bcd(x) - bcd(y) - (1 - cin);
        const int bin8 = binary & 0xFF;
        const bool v = ((bcd(x) ^ bcd(y)) & (bcd(x) ^ binary) & 0x80) != 0;
        const int want_p = 0x28 | (diff >= 0 ? 1 : 0) | (bin8 == 0 ? 2 : 0) | (v ? 0x40 : 0) | (bin8 & 0x80);
        if (sub != bcd((diff + 100) % 100) || p != want_p) ++wrong;
        p = 0x28 | cin;
        const int add = run_immediate(0x69, bcd(x), bcd(y), p);
        const int sum = x + y + cin;
        if (add != bcd(sum % 100) || (p & 1) != (sum >= 100 ? 1 : 0)) ++wrong;
        if (wrong == 1) {
          ADD_FAILURE() << "first wrong pair: " << x << ", " << y << ", carry " << cin;
          ++wrong;
        }
      }
  EXPECT_EQ(wrong, 0);
}

// The results that sim65 agrees with, spelled out for the decimal mode
// corners where the NMOS flags differ from the decimal result.
TEST(Cpu6502, DecimalModeFlagsOfTheNmosChip) {
  struct Case {
    int opcode, a, operand, p_in;
    int a_out, p_out;
  };
  const Case cases[] = {
      {0x69, 0x99, 0x01, 0x28, 0x00, 0xA9},  // ADC: Z from the binary sum ($9A), N from $A0, carry out
      {0x69, 0x58, 0x46, 0x29, 0x05, 0xE9},  // 58 + 46 + 1 = 105; N and V from $A5
      {0x69, 0x79, 0x00, 0x29, 0x80, 0xE8},  // 79 + 1 = 80: V and N set
      {0xE9, 0x00, 0x01, 0x29, 0x99, 0xA8},  // SBC: 0 - 1 = 99, borrow
      {0xE9, 0x46, 0x12, 0x29, 0x34, 0x29},
      {0xE9, 0x40, 0x13, 0x29, 0x27, 0x29},
      {0xE9, 0x10, 0x06, 0x28, 0x03, 0x29},  // binary $09: N clear, no borrow
      {0xE9, 0x20, 0x21, 0x29, 0x99, 0xA8},  // binary $FF: N set, borrow
      {0xE9, 0x80, 0x01, 0x29, 0x79, 0x69},  // binary $7F: V set
      {0xE9, 0x21, 0x21, 0x29, 0x00, 0x2B},  // binary 0: Z set
      {0x69, 0x0F, 0x0F, 0x28, 0x14, 0x28},  // digits above 9: the low digit 30 gives $14
      {0xE9, 0x1A, 0x0B, 0x29, 0x09, 0x29},  // digits above 9 in SBC
      {0xE9, 0x00, 0xF0, 0x29, 0xB0, 0x28},
  };
  for (const Case &c : cases) {
    std::vector<std::uint8_t> mem(0x10000, 0x02);
    mem[0x1000] = static_cast<std::uint8_t>(c.opcode);
    mem[0x1001] = static_cast<std::uint8_t>(c.operand);
    cpu6502::Cpu cpu;
    cpu.bus = {[](void *m, std::uint16_t a) { return (*static_cast<std::vector<std::uint8_t> *>(m))[a]; },
               [](void *m, std::uint16_t a, std::uint8_t v) { (*static_cast<std::vector<std::uint8_t> *>(m))[a] = v; },
               &mem};
    cpu.pc = 0x1000;
    cpu.a = static_cast<std::uint8_t>(c.a);
    cpu.p = static_cast<std::uint8_t>(c.p_in);
    ASSERT_EQ(cpu6502::step(cpu), 0);
    EXPECT_EQ(cpu.a, c.a_out) << std::hex << c.opcode << " " << c.a << " " << c.operand;
    EXPECT_EQ(cpu.p, c.p_out) << std::hex << c.opcode << " " << c.a << " " << c.operand;
    EXPECT_EQ(cpu.cycles, 2u);
  }
}


TEST(Cpu6502, StopsAtUndocumentedOpcodesNamingThemAndTheirAddress) {
  int undocumented = 0;
  for (int code = 0; code < 256; ++code) {
    if (cpu6502::documented(static_cast<std::uint8_t>(code))) continue;
    ++undocumented;
    std::vector<std::uint8_t> mem(0x10000, 0xEA);
    mem[0x2345] = static_cast<std::uint8_t>(code);
    cpu6502::Cpu cpu;
    cpu.bus = {vec_read, vec_write, &mem};
    cpu.pc = 0x2340;
    const cpu6502::RunResult r = cpu6502::run(cpu, 0x0000, 1000);
    ASSERT_EQ(r.stop, cpu6502::Stop::undocumented) << code;
    EXPECT_EQ(r.address, 0x2345);
    EXPECT_EQ(r.opcode, code);
    EXPECT_EQ(cpu.pc, 0x2345);
    EXPECT_EQ(cpu.cycles, 10u);  // five NOPs, nothing for the stop
    char want[48];
    std::snprintf(want, sizeof want, "undocumented opcode $%02X at #2345", code);
    EXPECT_EQ(cpu6502::describe(cpu, r, 1000), want);
  }
  EXPECT_EQ(undocumented, 256 - 151);
}

TEST(Cpu6502, CycleLimitEndsALoopAndCallReturnsOnTheTrap) {
  std::vector<std::uint8_t> mem(0x10000, 0x02);
  const std::uint8_t loop[] = {0x4C, 0x00, 0x30};  // JMP $3000
  std::copy(std::begin(loop), std::end(loop), mem.begin() + 0x3000);
  cpu6502::Cpu cpu;
  cpu.bus = {vec_read, vec_write, &mem};
  cpu.pc = 0x3000;
  cpu6502::RunResult r = cpu6502::run(cpu, 0xFFF0, 3000);
  EXPECT_EQ(r.stop, cpu6502::Stop::cycle_limit);
  EXPECT_EQ(cpu.cycles, 3000u);
  EXPECT_EQ(cpu6502::describe(cpu, r, 3000), "cycle limit of 3000 reached at #3000");

  // JSR-like call of a routine: LDA #$42; RTS; the trap is met after it.
  const std::uint8_t routine[] = {0xA9, 0x42, 0x60};
  std::copy(std::begin(routine), std::end(routine), mem.begin() + 0x4000);
  cpu6502::Cpu c2;
  c2.bus = {vec_read, vec_write, &mem};
  cpu6502::call(c2, 0x4000, 0xFFF0);
  r = cpu6502::run(c2, 0xFFF0, 1000);
  EXPECT_EQ(r.stop, cpu6502::Stop::trap);
  EXPECT_EQ(c2.a, 0x42);
  EXPECT_EQ(c2.s, 0xFF);
  EXPECT_EQ(c2.cycles, 8u);
}

// Memory reached directly and memory through the bus run the same
// instructions: every opcode, from many random states (registers, status,
// memory, and the places where operands and pointers wrap), one
// instruction each way, then the registers, the cycles, the whole memory
// and the lowest write in the watched window must agree. Over windows
// that leave page 0 and the stack out (as klimp-view's does) and that take
// them in, whole or in part, since the core watches those writes only when
// it must.
TEST(Cpu6502, MemoryReachedDirectlyDoesWhatTheBusDoes) {
  struct Watched {
    std::vector<std::uint8_t> *memory;
    int first, last;
    int lowest = -1;
  };
  const auto read = [](void *ctx, std::uint16_t a) { return (*static_cast<Watched *>(ctx)->memory)[a]; };
  const auto write = [](void *ctx, std::uint16_t a, std::uint8_t v) {
    Watched &w = *static_cast<Watched *>(ctx);
    (*w.memory)[a] = v;
    if (a >= w.first && a <= w.last && (w.lowest < 0 || a < w.lowest)) w.lowest = a;
  };
  struct Window {
    std::uint16_t first, last;
  };
  const Window windows[] = {
      {0x0200, 0xBF3F},  // klimp-view's
      {0x0000, 0xFFFF},  // everything
      {0x0080, 0x00FF},  // the top of page 0 only
      {0x01C0, 0x0200},  // the top of the stack and one byte above it
  };
  seeded::Rng rng(6502);
  std::vector<std::uint8_t> start(0x10000);
  for (std::uint8_t &b : start) b = static_cast<std::uint8_t>(rng.byte());
  constexpr int ROUNDS = 48;
  int compared = 0;
  for (const Window &window : windows) {
    for (int code = 0; code < 256; ++code) {
      for (int round = 0; round < ROUNDS; ++round) {
        // New page 0 and stack each round (pointers, pulled bytes); what the
        // instruction reads elsewhere is random from the start.
        for (int i = 0; i < 0x200; ++i) start[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rng.byte());
        cpu6502::Cpu cpu;
        // Some rounds where the operand or a page-0 pointer wraps.
        cpu.pc = static_cast<std::uint16_t>(round == 0 ? 0xFFFF : round == 1 ? 0xFFFE : rng.between(0, 0xFFFF));
        cpu.a = static_cast<std::uint8_t>(rng.byte());
        cpu.x = static_cast<std::uint8_t>(round == 2 ? 0 : rng.byte());
        cpu.y = static_cast<std::uint8_t>(rng.byte());
        cpu.s = static_cast<std::uint8_t>(rng.byte());
        cpu.p = static_cast<std::uint8_t>(rng.byte() | cpu6502::FLAG_U);
        start[cpu.pc] = static_cast<std::uint8_t>(code);
        for (int k = 1; k <= 2; ++k) start[static_cast<std::uint16_t>(cpu.pc + k)] = static_cast<std::uint8_t>(rng.byte());
        if (round == 2) start[static_cast<std::uint16_t>(cpu.pc + 1)] = 0xFF;  // (#FF,X) and (#FF),Y
        std::vector<std::uint8_t> by_bus = start, direct = start;
        Watched watched{&by_bus, window.first, window.last};
        cpu6502::Cpu b = cpu, d = cpu;
        b.bus = {read, write, &watched};
        const int stepped = cpu6502::step(b);
        cpu6502::Memory memory{direct.data(), window.first, window.last};
        const cpu6502::RunResult r = cpu6502::run(d, memory, static_cast<std::uint16_t>(cpu.pc ^ 0x8000), 1);
        SCOPED_TRACE(testing::Message() << "window #" << std::hex << window.first << "-#" << window.last << ", opcode $"
                                        << code << " round " << std::dec << round);
        ASSERT_EQ(stepped == 0, r.stop != cpu6502::Stop::undocumented);
        EXPECT_EQ(d.pc, b.pc);
        EXPECT_EQ(d.a, b.a);
        EXPECT_EQ(d.x, b.x);
        EXPECT_EQ(d.y, b.y);
        EXPECT_EQ(d.s, b.s);
        EXPECT_EQ(d.p, b.p);
        EXPECT_EQ(d.cycles, b.cycles);
        EXPECT_EQ(memory.lowest_watched_write, watched.lowest);
        ASSERT_TRUE(direct == by_bus);
        compared += stepped == 0;
      }
    }
  }
  EXPECT_EQ(compared, 151 * ROUNDS * static_cast<int>(std::size(windows)));
}

}  // namespace
