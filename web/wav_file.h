// WAV files in memory, for the page, which has no libsndfile: written as
// klimp-wav writes them through libsndfile (16-bit PCM mono, a 44-byte
// header, each sample lrintf(32767 * v)), and read as libsndfile reads
// them (integer samples scaled by 1/2^(bits-1), 8-bit ones unsigned).
// A test holds the writer to libsndfile's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace web {

// The WAV file of `samples` (mono, at most full scale) at `rate` Hz.
std::vector<std::uint8_t> wav_bytes(const std::vector<float> &samples, int rate);

// Reads a RIFF WAVE file: PCM of 8, 16, 24 or 32 bits, or IEEE float of 32
// or 64 bits, plain or extensible. Returns an empty text and sets `rate`
// and `channels` (each channel's samples), or why it cannot be read; "not
// a WAV file" when the bytes are not RIFF WAVE at all.
std::string read_wav(const std::uint8_t *bytes, std::size_t size, int &rate,
                     std::vector<std::vector<float>> &channels);

}  // namespace web
