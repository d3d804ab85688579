// Sound files through libsndfile: every kind it reads (WAV of 8, 16, 24 and
// 32-bit integer or float samples, FLAC, ...), read in blocks of frames of
// bounded size whatever the number of channels; 16-bit PCM mono WAV
// written, also into a pipe or a device.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wav {

class SoundIn {
 public:
  SoundIn() = default;
  ~SoundIn();
  SoundIn(const SoundIn &) = delete;
  SoundIn &operator=(const SoundIn &) = delete;

  // Opens `path`, once: a named pipe or a plain pipe reads as a file does.
  // Returns an empty text, or why not.
  std::string open(const std::string &path);
  int rate() const { return info_.samplerate; }
  int channels() const { return info_.channels; }

  // The next frames, every channel of each side by side (channels() floats
  // a frame, full scale +-1), at most block_frames() of them; 0 at the end.
  // On a read error returns 0 and error() says why.
  std::size_t read(float *frames, std::size_t max_frames);
  // True when the file holds 16-bit integer samples that libsndfile reads
  // as they are stored: the 16-bit read below then gives each sample s
  // where the float read gives s / 32768, without the conversion.
  bool pcm16() const;
  // As read(float *, ...), each sample as stored (full scale 32768).
  std::size_t read(std::int16_t *frames, std::size_t max_frames);
  // Frames a block holds: a bounded number of bytes, whatever channels()
  // is (at least one frame).
  std::size_t block_frames() const;
  const std::string &error() const { return error_; }

 private:
  template <class Sample, class Read>
  std::size_t read_with(Sample *frames, std::size_t max_frames, Read read);

  SNDFILE *file_ = nullptr;
  SF_INFO info_{};
  std::string error_;
};

class SoundOut {
 public:
  SoundOut();
  ~SoundOut();
  SoundOut(const SoundOut &) = delete;
  SoundOut &operator=(const SoundOut &) = delete;

  // A mono 16-bit PCM WAV file at `rate` on the open descriptor `fd` (not
  // closed here), written from its start. With `stream` the descriptor is
  // written strictly in order (a pipe, a device): the file then holds
  // exactly `frames` frames, as its header says from the first byte on.
  // Returns an empty text, or why not.
  std::string open(int fd, int rate, bool stream, long long frames);
  // False once a write has failed; error() says why.
  bool write(const float *samples, std::size_t count);
  // Finishes the file (its header gives the length). Returns an empty
  // text, or why not.
  std::string close();
  const std::string &error() const { return error_; }

  struct Sink;  // where libsndfile's bytes go

 private:
  SNDFILE *file_ = nullptr;
  std::unique_ptr<Sink> sink_;
  std::string error_;
};

}  // namespace wav
