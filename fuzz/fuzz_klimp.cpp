// libFuzzer target: every input is a TAP file. It is converted in this
// process and in memory three times (no option, -k, a zero-page base taken
// from the input) and every output is checked against the input and the
// checker's own size oracle; any mismatch aborts, so the fuzzer keeps the
// input as a finding.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/conversion_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  convcheck::Bytes input(data, data + size);
  std::string failure = convcheck::check_all_runs(input);
  if (!failure.empty()) {
    std::fprintf(stderr, "klimp conversion check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
