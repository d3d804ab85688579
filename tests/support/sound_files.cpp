/*
 * Moves whole sound files between disk and interleaved sample vectors through libsndfile. Lengths
 * are counted in frames, one sample for each channel, so vector sizes are frames times channels:
 * 100 stereo frames take 200 floats.
 */
#include "tests/support/sound_files.h"

#include <sndfile.h>

namespace soundfiles {

bool read(const std::string &path, Sound &sound) {
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return false;
  sound.rate = info.samplerate;
  sound.channels = info.channels;
  sound.samples.assign(static_cast<size_t>(info.frames * info.channels), 0.0f);
  const sf_count_t got = sf_readf_float(f, sound.samples.data(), info.frames);
  sf_close(f);
  // After a short read the samples that did arrive are kept, though the result is false.
  sound.samples.resize(static_cast<size_t>(got * info.channels));
  return got == info.frames;
}

bool write(const std::string &path, const Sound &sound, int format) {
  SF_INFO info{};
  info.samplerate = sound.rate;
  info.channels = sound.channels;
  info.format = format;
  SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  const sf_count_t frames = sound.frames();
  const bool ok = sf_writef_float(f, sound.samples.data(), frames) == frames;
  // sf_close stands first so that the file is closed even when the write fell short.
  return sf_close(f) == 0 && ok;
}

bool write16(const std::string &path, int rate, int channels, const std::vector<std::int16_t> &samples, int format) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  // The division drops an incomplete last frame: 7 stereo samples give 3 frames. channels must not
  // be 0.
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  const bool ok = sf_writef_short(f, samples.data(), frames) == frames;
  return sf_close(f) == 0 && ok;
}

}  // namespace soundfiles
