#include "loader/routines.h"

#include <cstring>

#include "driver/state.h"

namespace klimp {

namespace {

// 0: LDA #lo  2: EOR #mask  4: STA a  6: LDA #hi  8: STA a+1
// 10: LDA #lo2  12: EOR #mask2  14: STA a+2  16: LDY #hi2+1  18: DEY
// 19: STY a+3  21: LDX #0  23: LDY #1  25: JMP $BF47
constexpr unsigned char stored_init_routine[INIT_ROUTINE_SIZE] = {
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
constexpr unsigned char stored_loop_routine[LOOP_ROUTINE_SIZE] = {
    0x00, 0xE6, 0x00, 0xD0, 0x02, 0xE6, 0x01, 0xA1, 0x00, 0x0A, 0x69, 0xD0, 0xF0, 0x19,
    0xC9, 0x10, 0x90, 0x10, 0xA1, 0x00, 0xE6, 0x02, 0xD0, 0x02, 0xE6, 0x03, 0x81, 0x02,
    0x88, 0xD0, 0xF5, 0xC8, 0x10, 0xDF, 0xA8, 0xA1, 0x02, 0x90, 0xED, 0x60,
};

constexpr unsigned char ASL_A = 0x0A;
constexpr unsigned char CLC = 0x18;

unsigned char low(int v) { return static_cast<unsigned char>(v & 0xFF); }

// An operand byte the start routine combines with an EOR mask, so that
// neither of the two bytes it puts in the HIRES area is forbidden.
void put_masked(int lo_offset, int value) {
  int lo = value & 0xFF;
  bool complement = forbidden(lo) != 0;
  init_routine[lo_offset] = complement ? low(255 - lo) : low(lo);
  init_routine[lo_offset + 2] = complement ? 0xFF : 0x00;
}

}  // namespace

unsigned char init_routine[INIT_ROUTINE_SIZE] = {
    0xA9, 0x00, 0x49, 0x00, 0x85, 0x00, 0xA9, 0x00, 0x85, 0x01, 0xA9, 0xFF, 0x49, 0x00,
    0x85, 0x02, 0xA0, 0x9F, 0x88, 0x84, 0x03, 0xA2, 0x00, 0xA0, 0x01, 0x4C, 0x47, 0xBF,
};
unsigned char loop_routine[LOOP_ROUTINE_SIZE] = {
    0x00, 0xE6, 0x00, 0xD0, 0x02, 0xE6, 0x01, 0xA1, 0x00, 0x0A, 0x69, 0xD0, 0xF0, 0x19,
    0xC9, 0x10, 0x90, 0x10, 0xA1, 0x00, 0xE6, 0x02, 0xD0, 0x02, 0xE6, 0x03, 0x81, 0x02,
    0x88, 0xD0, 0xF5, 0xC8, 0x10, 0xDF, 0xA8, 0xA1, 0x02, 0x90, 0xED, 0x60,
};

int forbidden(int value) { return (value >= 24 && value <= 31) || (value >= 152 && value <= 159) ? 1 : 0; }

void reset_routines() {
  std::memcpy(init_routine, stored_init_routine, sizeof init_routine);
  std::memcpy(loop_routine, stored_loop_routine, sizeof loop_routine);
}

void relocate() {
  const int a = userrelocate;
  init_routine[5] = low(a);
  init_routine[9] = low(a + 1);
  init_routine[15] = low(a + 2);
  init_routine[20] = low(a + 3);
  loop_routine[2] = low(a);
  loop_routine[6] = low(a + 1);
  loop_routine[8] = low(a);
  loop_routine[19] = low(a);
  loop_routine[21] = low(a + 2);
  loop_routine[25] = low(a + 3);
  loop_routine[27] = low(a + 2);
  loop_routine[36] = low(a + 2);
}

void update_routines() {
  const int L = start_compressed_screen;
  const int D = start - 1;
  magicnumber = (plus128flag + 1) * (256 - dico_start_value);
  loop_routine[0] = low(dico_start_value);
  loop_routine[9] = plus128flag ? ASL_A : CLC;
  loop_routine[11] = low(magicnumber);
  loop_routine[15] = low(dico_length + 1);
  put_masked(1, L);
  init_routine[7] = low(L / 256);
  put_masked(11, D);
  // D's high byte is #9F (forbidden) for the lowest starts: the routine
  // loads it plus one and decrements.
  init_routine[17] = low(D / 256 + 1);
}

}  // namespace klimp
