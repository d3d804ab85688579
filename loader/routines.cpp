#include "loader/routines.h"

#include <cstring>

namespace klimp {

namespace {

unsigned char low(int v) { return static_cast<unsigned char>(v & 0xFF); }

// An operand byte the start routine combines with an EOR mask, so that
// neither of the two bytes it puts in the HIRES area is forbidden.
void put_masked(unsigned char *init, int lo_offset, int mask_offset, int value) {
  int lo = value & 0xFF;
  bool complement = forbidden(lo) != 0;
  init[lo_offset] = complement ? low(255 - lo) : low(lo);
  init[mask_offset] = complement ? 0xFF : 0x00;
}

}  // namespace

RoutineImages relocated_routines(int base) {
  RoutineImages r;
  std::memcpy(r.init_routine, STORED_INIT_ROUTINE, sizeof r.init_routine);
  std::memcpy(r.loop_routine, STORED_LOOP_ROUTINE, sizeof r.loop_routine);
  for (const ZeroPageOperand &z : INIT_ZERO_PAGE) r.init_routine[z.offset] = low(base + z.variable);
  for (const ZeroPageOperand &z : LOOP_ZERO_PAGE) r.loop_routine[z.offset] = low(base + z.variable);
  return r;
}

RoutineImages screen_routines(const ScreenPatch &p) {
  RoutineImages r = relocated_routines(p.base);
  const int L = p.first_encoded;
  const int D = p.start - 1;
  r.loop_routine[LOOP_END_MARKER] = low(p.start_value);
  r.loop_routine[LOOP_ORDER] = p.plus128 ? ASL_A : CLC;
  r.loop_routine[LOOP_MAGIC] = low(magic_number(p.plus128, p.start_value));
  r.loop_routine[LOOP_COUNT] = low(p.length + 1);
  put_masked(r.init_routine, INIT_READ_LOW, INIT_READ_MASK, L);
  r.init_routine[INIT_READ_HIGH] = low(L / 256);
  put_masked(r.init_routine, INIT_WRITE_LOW, INIT_WRITE_MASK, D);
  // D's high byte is #9F (forbidden) for the lowest starts: the routine
  // loads it plus one and decrements.
  r.init_routine[INIT_WRITE_HIGH] = low(D / 256 + 1);
  return r;
}

}  // namespace klimp
