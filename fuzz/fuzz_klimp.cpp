// libFuzzer target: every input is a TAP file. It is converted in this
// process three times (no option, -k, a zero-page base taken from the
// input) and every output is checked against the input; any mismatch
// aborts, so the fuzzer keeps the input as a finding.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/conversion_check.h"

namespace {

std::string work_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/klimp-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  work_dir = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  convcheck::Bytes input(data, data + size);
  std::string failure = convcheck::check_all_runs(input, work_dir);
  if (!failure.empty()) {
    std::fprintf(stderr, "klimp conversion check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
