// For a test body that runs sim65: skips with the reason when the simulator
// is missing, fails instead where it is required (CI).
#pragma once

#include <gtest/gtest.h>

#include "tests/support/sim65.h"

#define NEED_SIM65()                                        \
  do {                                                      \
    const std::string why_ = sim65::unavailable_reason();   \
    if (!why_.empty()) {                                    \
      if (sim65::required()) FAIL() << why_;                \
      GTEST_SKIP() << why_;                                 \
    }                                                       \
  } while (0)
