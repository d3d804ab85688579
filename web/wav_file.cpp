/*
 * Builds a mono 16-bit WAV file from float samples, and turns a WAV file's bytes back into one
 * float vector per channel. The writer fills a fixed header and then the samples through put();
 * the reader goes through get16() and get32(), so neither depends on the machine's byte order. The
 * reader walks the chunks in file order, keeps what the format chunk says, and decodes at the
 * first data chunk, so the format has to come first. No state outlives a call.
 */
#include "web/wav_file.h"

#include <cmath>
#include <cstring>

namespace web {

namespace {

// Little-endian, as RIFF has it.
void put(std::uint8_t *p, unsigned long v, int bytes) {
  // The lowest byte goes first: 0x1234 in two bytes is stored as 34 12.
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i) & 0xFF);
}

unsigned get16(const std::uint8_t *p) { return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8; }
unsigned long get32(const std::uint8_t *p) { return get16(p) | static_cast<unsigned long>(get16(p + 2)) << 16; }

constexpr unsigned PCM = 1;
constexpr unsigned IEEE_FLOAT = 3;
constexpr unsigned EXTENSIBLE = 0xFFFE;

}  // namespace

std::vector<std::uint8_t> wav_bytes(const std::vector<float> &samples, int rate) {
  // Two bytes a sample, so the length is always even and the data chunk needs no padding byte.
  const unsigned long data = static_cast<unsigned long>(samples.size()) * 2;
  std::vector<std::uint8_t> b(44 + data);
  std::uint8_t *p = b.data();
  std::memcpy(p, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: three samples give 6 data bytes and 42 here,
  // for a file of 50.
  put(p + 4, 36 + data, 4);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put(p + 16, 16, 4);
  put(p + 20, PCM, 2);
  put(p + 22, 1, 2);  // mono
  put(p + 24, static_cast<unsigned long>(rate), 4);
  put(p + 28, static_cast<unsigned long>(rate) * 2, 4);
  put(p + 32, 2, 2);   // bytes a frame
  put(p + 34, 16, 2);  // bits a sample
  std::memcpy(p + 36, "data", 4);
  put(p + 40, data, 4);
  p += 44;
  for (float v : samples) {
    // libsndfile's conversion: the product in single precision, rounded
    // to nearest, ties to even.
    const long s = std::lrintf(32767.0f * v);
    put(p, static_cast<std::uint16_t>(static_cast<std::int16_t>(s)), 2);
    p += 2;
  }
  return b;
}

// Callers must go by the returned text: after a failure `rate` may already hold the file's value,
// while `channels` stays empty.
std::string read_wav(const std::uint8_t *b, std::size_t n, int &rate, std::vector<std::vector<float>> &channels) {
  channels.clear();
  rate = 0;
  // The length test comes first so that the comparisons stay inside the buffer.
  if (n < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) return "not a WAV file";
  unsigned format = 0, count = 0, bits = 0, align = 0;
  bool have_format = false;
  std::size_t i = 12;
  while (i + 8 <= n) {
    const unsigned long size = get32(b + i + 4);
    const std::uint8_t *body = b + i + 8;
    // The loop condition keeps this from going below zero.
    const std::size_t left = n - (i + 8);
    if (std::memcmp(b + i, "fmt ", 4) == 0) {
      if (size < 16 || left < 16) return "its format chunk is cut short";
      format = get16(body);
      count = get16(body + 2);
      rate = static_cast<int>(get32(body + 4));
      align = get16(body + 12);
      bits = get16(body + 14);
      if (format == EXTENSIBLE) {
        if (size < 40 || left < 40) return "its format chunk is cut short";
        // An extensible header holds the real format code in the first two bytes of its subformat
        // field, 24 bytes into the chunk.
        format = get16(body + 24);
      }
      have_format = true;
    } else if (std::memcmp(b + i, "data", 4) == 0) {
      if (!have_format) return "its sound comes before its format";
      const bool integer = format == PCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
      const bool real = format == IEEE_FLOAT && (bits == 32 || bits == 64);
      if (!integer && !real) return "a WAV file of a kind that is not read here (" + std::to_string(bits) + "-bit, format " +
                                    std::to_string(format) + ")";
      if (count < 1 || rate < 1) return "a WAV file with no channel or no sample rate";
      const unsigned width = bits / 8;
      // This also proves `align` is not zero before the division below; 16-bit stereo must give 4.
      if (align != width * count) return "a WAV file whose frames do not add up";
      // A data chunk cut short keeps the frames that came whole.
      const std::size_t bytes = size < left ? size : left;
      // With 4-byte frames and 10 bytes present, two frames are read and the last 2 bytes dropped.
      const std::size_t frames = bytes / align;
      channels.assign(count, std::vector<float>(frames));
      for (std::size_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < count; ++c) {
          const std::uint8_t *p = body + f * align + c * width;
          float v;
          if (real && bits == 32) {
            std::uint32_t u = static_cast<std::uint32_t>(get32(p));
            std::memcpy(&v, &u, 4);
          } else if (real) {
            // The high half is widened before the shift, since unsigned long may have only 32
            // bits.
            std::uint64_t u = get32(p) | static_cast<std::uint64_t>(get32(p + 4)) << 32;
            double d;
            std::memcpy(&d, &u, 8);
            v = static_cast<float>(d);
          } else if (bits == 8) {
            // The middle value 128 is silence: 0 gives -1 and 255 gives 127/128.
            v = static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0f / 0x80);
          } else if (bits == 16) {
            v = static_cast<float>(static_cast<std::int16_t>(get16(p))) * (1.0f / 0x8000);
          } else if (bits == 24) {
            // The three bytes go to the top of the word so that the sample's sign bit becomes the
            // word's own. The low byte is zero, so dividing by 256 is exact: FF FF FF becomes
            // -256, then -1.
            const std::int32_t s = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                             static_cast<std::uint32_t>(p[1]) << 16 |
                                                             static_cast<std::uint32_t>(p[2]) << 24);
            v = static_cast<float>(s / 256) * (1.0f / 0x800000);
          } else {
            v = static_cast<float>(static_cast<std::int32_t>(get32(p))) * (1.0f / 0x80000000u);
          }
          channels[c][f] = v;
        }
      return "";
    }
    // Chunks start at even offsets, so an odd size is followed by a padding byte: size 5 moves on
    // by 14.
    i += 8 + size + (size & 1);
  }
  return have_format ? "a WAV file without sound" : "a WAV file without its format";
}

}  // namespace web
