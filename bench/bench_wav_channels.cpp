// klimp-wav --decode's peak memory and time against the number of channels
// of the recording: the same tape on one channel, noise on the others.
// Prints a table; the peak should stay flat however many channels there
// are, as the input is read in blocks bounded in bytes.
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tape/synth.h"

namespace {

// A record of 2000 bytes at the fast speed, 8000 Hz: some 16 s of sound.
std::vector<float> tape_sound() {
  std::vector<float> x;
  tape::Synth synth(8000, tape::Speed::fast, [&](const float *p, std::size_t n) { x.insert(x.end(), p, p + n); });
  tape::Record r;
  r.header = {0, 0, 0x00, 0x00, 0x27, 0xCF, 0x20, 0x00, 0};
  r.name = "BENCH";
  r.data.resize(2000);
  std::mt19937 rng(1);
  for (auto &b : r.data) b = static_cast<std::uint8_t>(rng());
  synth.record(r);
  synth.finish();
  return x;
}

bool write_wav(const std::string &path, const std::vector<float> &tape, int channels) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  std::mt19937 rng(2);
  std::vector<float> frame(static_cast<std::size_t>(channels));
  for (float v : tape) {
    for (int c = 0; c < channels; ++c) frame[static_cast<std::size_t>(c)] = c == channels / 2 ? v : ((rng() & 255) - 128) / 4096.0f;
    sf_writef_float(f, frame.data(), 1);
  }
  return sf_close(f) == 0;
}

}  // namespace

int main() {
  const std::string dir = std::filesystem::temp_directory_path() / ("klimp-bench-wav-" + std::to_string(getpid()));
  std::filesystem::create_directory(dir);
  const std::vector<float> tape = tape_sound();
  std::printf("%8s %12s %14s %10s\n", "channels", "file MB", "peak RSS MB", "seconds");
  for (int channels : {1, 2, 16, 128, 1024}) {
    const std::string in = dir + "/in.wav", out = dir + "/out.tap";
    if (!write_wav(in, tape, channels)) return 1;
    std::fflush(stdout);  // the child must not print it again
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      execl(KLIMP_WAV_BIN, "klimp-wav", "--decode", in.c_str(), out.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("%8d: klimp-wav failed (status %d)\n", channels, status);
      return 1;
    }
    std::printf("%8d %12.1f %14.1f %10.2f\n", channels, std::filesystem::file_size(in) / 1e6, use.ru_maxrss / 1024.0,
                seconds);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
