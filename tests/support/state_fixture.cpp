/*
 * Fills a run state from a byte vector, runs the code table and encoding steps on it with standard
 * output captured, and expands an encoded stream for comparison. load comes first, and its next
 * call destroys the state that earlier references point to.
 */
#include "tests/support/state_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driver/screen_path.h"

namespace statefix {

klimp::RunState &load(int start, const std::vector<std::uint8_t> &data, int end, const std::string &name) {
  static std::unique_ptr<klimp::RunState> current;
  current = std::make_unique<klimp::RunState>();
  klimp::RunState &run = *current;
  run.start = start;
  // The end is inclusive: 16 bytes from 0xA000 end at 0xA00F.
  run.end = end < 0 ? start + static_cast<int>(data.size()) - 1 : end;
  // The bytes go to the beginning of Mem, not to offset start.
  std::memcpy(run.Mem, data.data(), data.size());
  run.prog_size = static_cast<int>(data.size());
  std::strncpy(run.name, name.c_str(), sizeof run.name - 1);
  run.prognum = 1;
  return run;
}

std::string choose_codes(klimp::RunState &run) {
  testing::internal::CaptureStdout();
  klimp::creation_dico(run);
  return testing::internal::GetCapturedStdout();
}

std::string encode(klimp::RunState &run) {
  testing::internal::CaptureStdout();
  klimp::compress(run);
  return testing::internal::GetCapturedStdout();
}

std::vector<std::uint8_t> decode(const klimp::RunState &run, const std::uint8_t *stream, int n) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < n; ++i) {
    // A byte found at dico[k] repeats the last output byte k more times: with 0x18 at index 3, 41
    // 18 becomes four 41s. Index 0 is free to mean a literal.
    int k = 0;
    for (int j = 1; j <= run.dico_length; ++j)
      if (run.dico[j] == stream[i]) k = j;
    if (k > 0 && !out.empty())
      out.insert(out.end(), static_cast<size_t>(k), out.back());
    else
      out.push_back(stream[i]);
  }
  return out;
}

}  // namespace statefix
