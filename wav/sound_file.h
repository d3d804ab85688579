// Sound files through libsndfile: every kind it reads (WAV of 8, 16, 24 and
// 32-bit integer or float samples, FLAC, ...), read in blocks; 16-bit PCM
// mono WAV written.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

namespace wav {

class SoundIn {
 public:
  SoundIn() = default;
  ~SoundIn();
  SoundIn(const SoundIn &) = delete;
  SoundIn &operator=(const SoundIn &) = delete;

  // Opens `path` and, when it has several channels, picks the louder one
  // (a pass over the whole file). Returns an empty text, or why not.
  std::string open(const std::string &path);
  int rate() const { return info_.samplerate; }
  int channels() const { return info_.channels; }
  int channel() const { return channel_; }  // the one read, from 0

  // Up to `max` samples of that channel, full scale +-1; 0 at the end. On a
  // read error returns 0 and error() says why.
  std::size_t read(float *out, std::size_t max);
  const std::string &error() const { return error_; }

 private:
  SNDFILE *file_ = nullptr;
  SF_INFO info_{};
  int channel_ = 0;
  std::vector<float> frames_;
  std::string path_;
  std::string error_;
};

class SoundOut {
 public:
  SoundOut() = default;
  ~SoundOut();
  SoundOut(const SoundOut &) = delete;
  SoundOut &operator=(const SoundOut &) = delete;

  // A mono 16-bit PCM WAV file at `rate` on the open descriptor `fd` (not
  // closed here). Returns an empty text, or why not.
  std::string open(int fd, int rate);
  // False once a write has failed; error() says why.
  bool write(const float *samples, std::size_t count);
  // Finishes the file (its header gives the length). Returns an empty
  // text, or why not.
  std::string close();
  const std::string &error() const { return error_; }

 private:
  SNDFILE *file_ = nullptr;
  std::string error_;
};

}  // namespace wav
