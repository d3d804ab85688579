// Relocation and per-screen patching of the two loader routines.
#include <gtest/gtest.h>

#include <cstring>

#include "loader/routines.h"

namespace {

// 6502 code that builds two page-zero pointers: the byte at the encoded stream, then the byte
// before the screen's start. It ends with X = 0, Y = 1 and JMP $BF47, which lands on offset 7 of
// the loop placed at #BF40, past the pointer increment, so the first encoded byte is not skipped.
const unsigned char stored_init[28] = {0xA9, 0x00, 0x49, 0x00, 0x85, 0x00, 0xA9, 0x00, 0x85, 0x01,
                                       0xA9, 0xFF, 0x49, 0x00, 0x85, 0x02, 0xA0, 0x9F, 0x88, 0x84,
                                       0x03, 0xA2, 0x00, 0xA0, 0x01, 0x4C, 0x47, 0xBF};
// Byte 0 is data, not an instruction: it follows the stream's last byte at #BF3F and ends
// decoding. With start value 65, ASL gives 0x82, ADC #$7E wraps to 0, and BEQ reaches the RTS.
const unsigned char stored_loop[40] = {0x00, 0xE6, 0x00, 0xD0, 0x02, 0xE6, 0x01, 0xA1, 0x00, 0x0A,
                                       0x69, 0xD0, 0xF0, 0x19, 0xC9, 0x10, 0x90, 0x10, 0xA1, 0x00,
                                       0xE6, 0x02, 0xD0, 0x02, 0xE6, 0x03, 0x81, 0x02, 0x88, 0xD0,
                                       0xF5, 0xC8, 0x10, 0xDF, 0xA8, 0xA1, 0x02, 0x90, 0xED, 0x60};

klimp::RoutineImages screen(int start_value, int plus128, int length, int start, int L, int base = 0) {
  return klimp::screen_routines(
      {.start_value = start_value, .length = length, .plus128 = plus128, .start = start, .first_encoded = L, .base = base});
}

TEST(Routines, BaseZeroLeavesTheStoredImages) {
  const klimp::RoutineImages r = klimp::relocated_routines(0);
  EXPECT_EQ(std::memcmp(r.init_routine, stored_init, 28), 0);
  EXPECT_EQ(std::memcmp(r.loop_routine, stored_loop, 40), 0);
}

// The expected images are built from the stored bytes, so a change to any byte outside the listed
// offsets fails as well.
TEST(Routines, RelocationMovesTheTwelveVariableOperands) {
  for (int base : {1, 0x15, 0x80, 0xFC}) {
    const klimp::RoutineImages r = klimp::relocated_routines(base);
    // Offsets of the page-zero operands, each paired with the variable (0 to 3) it addresses; both
    // tables must follow any change in the instruction layout.
    const int init_at[] = {5, 9, 15, 20};
    const int init_var[] = {0, 1, 2, 3};
    const int loop_at[] = {2, 6, 8, 19, 21, 25, 27, 36};
    const int loop_var[] = {0, 1, 0, 0, 2, 3, 2, 2};
    unsigned char init[28], loop[40];
    std::memcpy(init, stored_init, 28);
    std::memcpy(loop, stored_loop, 40);
    for (int i = 0; i < 4; ++i) init[init_at[i]] = static_cast<unsigned char>(base + init_var[i]);
    for (int i = 0; i < 8; ++i) loop[loop_at[i]] = static_cast<unsigned char>(base + loop_var[i]);
    EXPECT_EQ(std::memcmp(r.init_routine, init, 28), 0) << "base " << base;
    EXPECT_EQ(std::memcmp(r.loop_routine, loop, 40), 0) << "base " << base;
    // A screen's images keep the relocation.
    const klimp::RoutineImages patched = screen(65, 1, 125, 0xA000, 0xB000, base);
    // Only the operands are compared here, because patching for a screen rewrites other bytes of
    // both images.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(patched.init_routine[init_at[i]], init[init_at[i]]) << "base " << base;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(patched.loop_routine[loop_at[i]], loop[loop_at[i]]) << "base " << base;
  }
  // 0xFC is the highest base whose four variables still fit in page zero, the last one at 0xFF.
  EXPECT_EQ(klimp::relocated_routines(0xFC).init_routine[20], 0xFF);
  const klimp::RoutineImages r = klimp::relocated_routines(0x15);
  EXPECT_EQ(r.init_routine[19], 0x84);  // STY $18: the base is not tested
  EXPECT_EQ(r.init_routine[20], 0x18);
}

// The number in each expected field is the byte's offset in its routine.
struct PatchCase {
  const char *what;
  int start, L, start_value, plus128, length;
  // Expected bytes, -1 where the case does not care.
  int init1, init3, init7, init11, init13, init17;
  // For codes from 65 with length 125, loop9 is ASL, loop11 is 0x7E (-130, twice 65) and loop15 is
  // 126, the first result taken as a literal. Without +128, loop9 is CLC and loop11 is the negated
  // start value: 32 gives 0xE0.
  int loop0, loop9, loop11, loop15;
};

TEST(Routines, PerScreenBytes) {
  // A low byte that is forbidden is stored complemented and restored by EOR #$FF: 0x1C becomes
  // 0xE3. The destination's high byte is stored one too high and lowered by DEY, since 0x9F is
  // itself forbidden: start #A000 gives 0xA0.
  const PatchCase cases[] = {
      {"start #A000", 0xA000, 0xB000, 32, 0, 10, 0x00, 0x00, 0xB0, 0xFF, 0x00, 0xA0, 32, 0x18, 0xE0, 11},
      {"L ending in #1C", 0xA000, 0xBF1C, 32, 0, 10, 0xE3, 0xFF, 0xBF, -1, -1, -1, -1, -1, -1, -1},
      {"L ending in #98", 0xA000, 0xA598, 32, 0, 10, 0x67, 0xFF, 0xA5, -1, -1, -1, -1, -1, -1, -1},
      {"L ending in #20", 0xA000, 0xA520, 32, 0, 10, 0x20, 0x00, 0xA5, -1, -1, -1, -1, -1, -1, -1},
      {"D ending in #98", 0xA099, 0xB000, 32, 0, 10, -1, -1, -1, 0x67, 0xFF, 0xA1, -1, -1, -1, -1},
      {"D ending in #1F", 0xA120, 0xB000, 32, 0, 10, -1, -1, -1, 0xE0, 0xFF, 0xA2, -1, -1, -1, -1},
      {"start #9FFF", 0x9FFF, 0xB000, 32, 0, 10, -1, -1, -1, 0xFE, 0x00, 0xA0, -1, -1, -1, -1},
      {"+128 from 65", 0xA000, 0xB000, 65, 1, 125, -1, -1, -1, -1, -1, -1, 65, 0x0A, 0x7E, 126},
      {"normal from 32", 0xA000, 0xB000, 32, 0, 119, -1, -1, -1, -1, -1, -1, 32, 0x18, 0xE0, 120},
  };
  for (const PatchCase &c : cases) {
    const klimp::RoutineImages r =
        screen(c.start_value, c.plus128, c.length, c.start, c.L);
    const int want[] = {c.init1, c.init3, c.init7, c.init11, c.init13, c.init17, c.loop0, c.loop9, c.loop11, c.loop15};
    const int got[] = {r.init_routine[1],  r.init_routine[3],  r.init_routine[7],  r.init_routine[11],
                       r.init_routine[13], r.init_routine[17], r.loop_routine[0],  r.loop_routine[9],
                       r.loop_routine[11], r.loop_routine[15]};
    for (int i = 0; i < 10; ++i)
      if (want[i] >= 0) {
        EXPECT_EQ(got[i], want[i]) << c.what << ", byte " << i;
      }
    // The pair LDA/EOR always yields the pointer's low byte.
    EXPECT_EQ(r.init_routine[1] ^ r.init_routine[3], c.L & 0xFF) << c.what;
    EXPECT_EQ(r.init_routine[11] ^ r.init_routine[13], (c.start - 1) & 0xFF) << c.what;
  }
}

// Over every start and load position a screen can have, the operands from
// which the start routine builds its pointers are never forbidden values.
TEST(Routines, PointerOperandsNeverForbidden) {
  for (int start = 0x9FFF; start <= 0xBF27; ++start) {
    // A compressed screen must save more than the 68 bytes of the two routines, so its stream
    // begins at least 69 bytes after the start. The odd step varies the low byte of L.
    for (int L = start + 69; L <= 0xBF3E; L += 37) {
      const klimp::RoutineImages r = screen(0, 0, 0, start, L);
      for (int at : {1, 3, 7, 11, 13, 17})
        ASSERT_EQ(klimp::forbidden(r.init_routine[at]), 0) << std::hex << start << " " << L << " byte " << at;
    }
  }
}

TEST(Routines, ForbiddenValues) {
  for (int v = 0; v < 256; ++v) EXPECT_EQ(klimp::forbidden(v), (v >= 24 && v <= 31) || (v >= 152 && v <= 159)) << v;
}

}  // namespace
