// The two 6502 routines that every compressed screen record carries: their
// one stored image, which bytes are patched, and the patching, quiet: values
// in, images out, no run state, no messages.
//
// init_routine (28 bytes, loaded and run at #BF24 - n) stores the read
// pointer L (first encoded byte) at a, a+1 and the write pointer D (one
// below the screen's start) at a+2, a+3, then jumps to #BF47. It lands in
// the HIRES area, so the operands from which it builds the pointers never
// hold a forbidden value: a low byte that would be one is stored as its
// complement and undone by an EOR #$FF, and D's high byte is loaded plus
// one and decremented.
//
// loop_routine (40 bytes, always at #BF40-#BF67) rebuilds the picture in
// place from `start` up to #BF3F. Its first byte is dico[0], the end marker
// read right after the last encoded byte.
#pragma once

#include <initializer_list>

namespace klimp {

inline constexpr int INIT_ROUTINE_SIZE = 28;
inline constexpr int LOOP_ROUTINE_SIZE = 40;
// The fixed cost of a compressed record.
inline constexpr int ROUTINES_SIZE = INIT_ROUTINE_SIZE + LOOP_ROUTINE_SIZE;
inline constexpr int LOOP_ROUTINE_ADDRESS = 0xBF40;

// 0: LDA #lo  2: EOR #mask  4: STA a  6: LDA #hi  8: STA a+1
// 10: LDA #lo2  12: EOR #mask2  14: STA a+2  16: LDY #hi2+1  18: DEY
// 19: STY a+3  21: LDX #0  23: LDY #1  25: JMP $BF47
inline constexpr unsigned char STORED_INIT_ROUTINE[INIT_ROUTINE_SIZE] = {
    0xA9, 0x00, 0x49, 0x00, 0x85, 0x00, 0xA9, 0x00, 0x85, 0x01, 0xA9, 0xFF, 0x49, 0x00,
    0x85, 0x02, 0xA0, 0x9F, 0x88, 0x84, 0x03, 0xA2, 0x00, 0xA0, 0x01, 0x4C, 0x47, 0xBF,
};

// BF40: end marker          BF41: INC a        BF43: BNE BF47
// BF45: INC a+1             BF47: LDA (a,X)    BF49: ASL A or CLC
// BF4A: ADC #magic          BF4C: BEQ BF67     BF4E: CMP #count
// BF50: BCC BF62            BF52: LDA (a,X)    BF54: INC a+2
// BF56: BNE BF5A            BF58: INC a+3      BF5A: STA (a+2,X)
// BF5C: DEY                 BF5D: BNE BF54     BF5F: INY
// BF60: BPL BF41            BF62: TAY          BF63: LDA (a+2,X)
// BF65: BCC BF54            BF67: RTS
inline constexpr unsigned char STORED_LOOP_ROUTINE[LOOP_ROUTINE_SIZE] = {
    0x00, 0xE6, 0x00, 0xD0, 0x02, 0xE6, 0x01, 0xA1, 0x00, 0x0A, 0x69, 0xD0, 0xF0, 0x19,
    0xC9, 0x10, 0x90, 0x10, 0xA1, 0x00, 0xE6, 0x02, 0xD0, 0x02, 0xE6, 0x03, 0x81, 0x02,
    0x88, 0xD0, 0xF5, 0xC8, 0x10, 0xDF, 0xA8, 0xA1, 0x02, 0x90, 0xED, 0x60,
};

// The per-screen operand bytes of init_routine.
inline constexpr int INIT_READ_LOW = 1;     // L's low byte, or its complement
inline constexpr int INIT_READ_MASK = 3;    // 0x00, or 0xFF that undoes the complement
inline constexpr int INIT_READ_HIGH = 7;    // L's high byte
inline constexpr int INIT_WRITE_LOW = 11;   // D's low byte, or its complement
inline constexpr int INIT_WRITE_MASK = 13;
inline constexpr int INIT_WRITE_HIGH = 17;  // D's high byte plus one

// The per-screen bytes of loop_routine.
inline constexpr int LOOP_END_MARKER = 0;   // dico[0]
inline constexpr int LOOP_ORDER = 9;        // ASL A in the +128 order, CLC in the normal one
inline constexpr int LOOP_MAGIC = 11;       // ADC operand: magicnumber's low byte
inline constexpr int LOOP_COUNT = 15;       // CMP operand: dico_length + 1
inline constexpr unsigned char ASL_A = 0x0A;
inline constexpr unsigned char CLC = 0x18;

// A zero-page operand: where it stands and which of the four variables
// (base + variable) it names.
struct ZeroPageOperand {
  int offset;
  int variable;
};
inline constexpr ZeroPageOperand INIT_ZERO_PAGE[] = {{5, 0}, {9, 1}, {15, 2}, {20, 3}};
inline constexpr ZeroPageOperand LOOP_ZERO_PAGE[] = {{2, 0},  {6, 1},  {8, 0},  {19, 0},
                                                     {21, 2}, {25, 3}, {27, 2}, {36, 2}};

// 1 when byte `offset` of init_routine (of loop_routine) differs between
// runs or screens; every other byte is the stored one in every record.
constexpr int init_byte_patched(int offset) {
  for (int o : {INIT_READ_LOW, INIT_READ_MASK, INIT_READ_HIGH, INIT_WRITE_LOW, INIT_WRITE_MASK, INIT_WRITE_HIGH})
    if (o == offset) return 1;
  for (const ZeroPageOperand &z : INIT_ZERO_PAGE)
    if (z.offset == offset) return 1;
  return 0;
}
constexpr int loop_byte_patched(int offset) {
  for (int o : {LOOP_END_MARKER, LOOP_ORDER, LOOP_MAGIC, LOOP_COUNT})
    if (o == offset) return 1;
  for (const ZeroPageOperand &z : LOOP_ZERO_PAGE)
    if (z.offset == offset) return 1;
  return 0;
}

// 1 for the byte values 24 to 31 and 152 to 159, else 0: they never stand
// in the start routine's pointer operands and are never codes.
constexpr int forbidden(int value) { return (value >= 24 && value <= 31) || (value >= 152 && value <= 159) ? 1 : 0; }

// The two images as one record carries them.
struct RoutineImages {
  unsigned char init_routine[INIT_ROUTINE_SIZE];
  unsigned char loop_routine[LOOP_ROUTINE_SIZE];
};

// The addend of the decompressor's index computation: dico[k] plus it is
// k (after the shift in the +128 order), modulo 256.
constexpr int magic_number(int plus128, int start_value) { return (plus128 + 1) * (256 - start_value); }

// The stored images with the twelve variable operands moved to zero-page
// base `base` (0 to 252); the per-screen bytes are the stored ones.
RoutineImages relocated_routines(int base);

// What one compressed screen record's routines are set for: its code
// table (compress/codes.h: dico[0], one less than the number of codes,
// the order), where its bytes lie, and the run's zero-page base.
struct ScreenPatch {
  int start_value;    // dico[0], the end marker
  int length;         // dico_length
  int plus128;        // 1 in the +128 order
  int start;          // the screen's first address, #9FFF to #BF3F
  int first_encoded;  // #BF40 - n, the first encoded byte
  int base;           // zero-page base, 0 to 252
};

// The images one compressed screen record carries: relocated to `base`,
// the decompressor set for the code table (its end marker, order, magic
// number and count), the start routine's pointers set to `first_encoded`
// and to one below `start`. Cannot fail.
RoutineImages screen_routines(const ScreenPatch &p);

}  // namespace klimp
