// libFuzzer target: every input is a file dropped on the web page. What it
// is and the picture size it declares are read from its first bytes, and
// it is read as a WAV file; a WAV file that reads is written again and must
// read back to the samples it was written from (the page's files are
// 16-bit: the samples come back within half a step).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "web/file_kinds.h"
#include "web/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  const std::string kind = web::kind_of(data, size);
  long long w = 0, h = 0;
  std::string format;
  const std::string why = web::declared_size(data, size, w, h, format);
  if (why.empty()) {
    if (w <= 0 || h <= 0 || kind != "picture") std::abort();
    (void)web::size_refusal(w, h);
  }
  int rate = 0;
  std::vector<std::vector<float>> channels;
  if (web::read_wav(data, size, rate, channels).empty()) {
    if (kind != "wav" || channels.empty()) std::abort();
    std::vector<float> mono = channels[0];
    for (float &v : mono) v = std::isfinite(v) ? std::fmax(-1.0f, std::fmin(1.0f, v)) : 0.0f;
    const std::vector<std::uint8_t> again = web::wav_bytes(mono, rate);
    int rate2 = 0;
    std::vector<std::vector<float>> back;
    if (!web::read_wav(again.data(), again.size(), rate2, back).empty() || rate2 != rate || back.size() != 1 ||
        back[0].size() != mono.size())
      std::abort();
    for (std::size_t i = 0; i < mono.size(); ++i)
      if (std::fabs(back[0][i] * 32768.0f - mono[i] * 32767.0f) > 0.5f + 1e-3f) std::abort();
  }
  return 0;
}
