// For a test body that runs an outside reference program (castool, sox):
// skips with the reason when it is missing, fails instead where it is
// required (CI), by the same rule as sim65.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/sim65.h"

namespace tools {

inline bool on_path(const std::string &program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace tools

#define NEED_TOOL(program, package)                                                           \
  do {                                                                                        \
    if (!tools::on_path(program)) {                                                           \
      const std::string why_ = std::string(program) + " (Debian package " package ") is not installed"; \
      if (sim65::required()) FAIL() << why_;                                                  \
      GTEST_SKIP() << why_;                                                                   \
    }                                                                                         \
  } while (0)
