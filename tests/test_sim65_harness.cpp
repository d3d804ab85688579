// The simulator harness itself: the proofs of the loader rest on it.
#include <gtest/gtest.h>

#include "tests/support/need_sim65.h"
#include "tests/support/sim65.h"

namespace {

TEST(Sim65Harness, WrapperCallsRoutineAndDumpsWholeMemory) {
  NEED_SIM65();
  sim65::Machine m;
  // A routine at #1000 that stores #5A at #BFFE and returns.
  const std::uint8_t routine[] = {0xA9, 0x5A, 0x8D, 0xFE, 0xBF, 0x60};
  for (size_t i = 0; i < sizeof routine; ++i) m.memory[0x1000 + i] = routine[i];
  sim65::install_wrapper(m, 0x1000);
  sim65::Dump d = sim65::run_call(m, 100000);
  ASSERT_TRUE(d.result.ran) << d.result.error;
  ASSERT_EQ(d.memory.size(), 0xC000u);
  EXPECT_EQ(d.memory[0xBFFE], 0x5A);
  EXPECT_EQ(d.memory[0x1000], 0xA9);
  EXPECT_GT(d.result.cycles, 0);
  // The memory outside the loaded image starts as 0xFF.
  EXPECT_EQ(d.memory[0x0010], 0xFF);
}

TEST(Sim65Harness, CycleLimitStopsARunawayProgram) {
  NEED_SIM65();
  sim65::Machine m;
  const std::uint8_t loop[] = {0x4C, 0x00, 0x10};  // JMP $1000
  for (size_t i = 0; i < sizeof loop; ++i) m.memory[0x1000 + i] = loop[i];
  sim65::install_wrapper(m, 0x1000);
  sim65::Dump d = sim65::run_call(m, 5000);
  EXPECT_TRUE(d.memory.empty());
}

}  // namespace
