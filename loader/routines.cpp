#include "loader/routines.h"

#include <cstring>

#include "driver/state.h"

namespace klimp {

namespace {

unsigned char low(int v) { return static_cast<unsigned char>(v & 0xFF); }

// An operand byte the start routine combines with an EOR mask, so that
// neither of the two bytes it puts in the HIRES area is forbidden.
void put_masked(int lo_offset, int mask_offset, int value) {
  int lo = value & 0xFF;
  bool complement = forbidden(lo) != 0;
  init_routine[lo_offset] = complement ? low(255 - lo) : low(lo);
  init_routine[mask_offset] = complement ? 0xFF : 0x00;
}

}  // namespace

// The live images start as the stored ones.
unsigned char init_routine[INIT_ROUTINE_SIZE];
unsigned char loop_routine[LOOP_ROUTINE_SIZE];
namespace {
[[maybe_unused]] const bool images_loaded = (reset_routines(), true);
}

void reset_routines() {
  std::memcpy(init_routine, STORED_INIT_ROUTINE, sizeof init_routine);
  std::memcpy(loop_routine, STORED_LOOP_ROUTINE, sizeof loop_routine);
}

void relocate() {
  const int a = userrelocate;
  for (const ZeroPageOperand &z : INIT_ZERO_PAGE) init_routine[z.offset] = low(a + z.variable);
  for (const ZeroPageOperand &z : LOOP_ZERO_PAGE) loop_routine[z.offset] = low(a + z.variable);
}

void update_routines() {
  const int L = start_compressed_screen;
  const int D = start - 1;
  magicnumber = (plus128flag + 1) * (256 - dico_start_value);
  loop_routine[LOOP_END_MARKER] = low(dico_start_value);
  loop_routine[LOOP_ORDER] = plus128flag ? ASL_A : CLC;
  loop_routine[LOOP_MAGIC] = low(magicnumber);
  loop_routine[LOOP_COUNT] = low(dico_length + 1);
  put_masked(INIT_READ_LOW, INIT_READ_MASK, L);
  init_routine[INIT_READ_HIGH] = low(L / 256);
  put_masked(INIT_WRITE_LOW, INIT_WRITE_MASK, D);
  // D's high byte is #9F (forbidden) for the lowest starts: the routine
  // loads it plus one and decrements.
  init_routine[INIT_WRITE_HIGH] = low(D / 256 + 1);
}

}  // namespace klimp
