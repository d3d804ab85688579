// The two 6502 routines that every compressed screen record carries, as
// byte images patched in place.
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

namespace klimp {

inline constexpr int INIT_ROUTINE_SIZE = 28;
inline constexpr int LOOP_ROUTINE_SIZE = 40;
inline constexpr int LOOP_ROUTINE_ADDRESS = 0xBF40;

// 1 for the byte values 24 to 31 and 152 to 159, else 0.
int forbidden(int value);

// Puts the zero-page base `userrelocate` into the twelve variable operands.
void relocate();

// Patches the per-screen bytes for the current screen's code table and
// addresses.
void update_routines();

// Back to the stored images (base 0, nothing patched).
void reset_routines();

}  // namespace klimp
