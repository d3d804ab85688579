// Sound files for the klimp-wav tests, through libsndfile: whole files in
// memory (the tests' recordings are short).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soundfiles {

struct Sound {
  int rate = 0;
  int channels = 1;
  std::vector<float> samples;  // interleaved, full scale +-1
  long long frames() const { return static_cast<long long>(samples.size()) / channels; }
};

// Reads any file libsndfile reads. False when it cannot.
bool read(const std::string &path, Sound &sound);
// Writes `sound` with a libsndfile format (SF_FORMAT_WAV | SF_FORMAT_PCM_16,
// ...). False when it cannot.
bool write(const std::string &path, const Sound &sound, int format);
// Writes 16-bit integer samples as they are (interleaved, `channels` a
// frame), with a libsndfile format whose subtype is SF_FORMAT_PCM_16. False
// when it cannot.
bool write16(const std::string &path, int rate, int channels, const std::vector<std::int16_t> &samples, int format);

}  // namespace soundfiles
