#include "tests/support/state_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "compress/dico.h"
#include "compress/rle.h"
#include "driver/state.h"

namespace statefix {

void load(int start, const std::vector<std::uint8_t> &data, int end, const std::string &name) {
  klimp::reset_state();
  klimp::start = start;
  klimp::end = end < 0 ? start + static_cast<int>(data.size()) - 1 : end;
  std::memcpy(klimp::Mem, data.data(), data.size());
  klimp::prog_size = static_cast<int>(data.size());
  std::strncpy(klimp::name, name.c_str(), sizeof klimp::name - 1);
  klimp::prognum = 1;
}

std::string choose_codes() {
  testing::internal::CaptureStdout();
  klimp::creation_dico();
  return testing::internal::GetCapturedStdout();
}

std::string encode() {
  testing::internal::CaptureStdout();
  klimp::compress();
  return testing::internal::GetCapturedStdout();
}

std::vector<std::uint8_t> decode(const std::uint8_t *stream, int n) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < n; ++i) {
    int k = 0;
    for (int j = 1; j <= klimp::dico_length; ++j)
      if (klimp::dico[j] == stream[i]) k = j;
    if (k > 0 && !out.empty())
      out.insert(out.end(), static_cast<size_t>(k), out.back());
    else
      out.push_back(stream[i]);
  }
  return out;
}

}  // namespace statefix
