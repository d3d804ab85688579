// The web page's files in memory, held to libsndfile: the WAV file it writes
// is the one klimp-wav writes through libsndfile, and the WAV files it reads
// give libsndfile's samples; and what each dropped file is taken for.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tape/synth.h"
#include "tests/support/run_klimp.h"
#include "tests/support/sound_files.h"
#include "web/file_kinds.h"
#include "web/wav_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A record's sound, as the page and klimp-wav make it.
std::vector<float> record_sound(int rate, tape::Speed speed) {
  // Declared before the synth, whose callback holds a reference to it and appends each run of
  // samples it is handed.
  std::vector<float> samples;
  tape::Synth synth(rate, speed, [&](const float *s, std::size_t n) { samples.insert(samples.end(), s, s + n); });
  tape::Record r;
  // The end address, #051F, comes before the start, #0500, each high byte first. They span 0x051F
  // - 0x0500 + 1 = 32 bytes, the number pushed into the data below, so a change to one needs the
  // other changed too.
  r.header = {0, 0, 0x80, 0, 0x05, 0x1F, 0x05, 0x00, 0};
  r.name = "SOUND";
  for (int i = 0; i < 32; ++i) r.data.push_back(static_cast<std::uint8_t>(i * 37));
  synth.record(r);
  synth.finish();
  return samples;
}

TEST(WebWav, WritesWhatLibsndfileWrites) {
  runklimp::Scratch s;
  ASSERT_TRUE(s.ok());
  // The synthesised levels, and values whose rounding is a tie or near one.
  std::vector<float> edges = {0.0f, 1.0f, -1.0f, 0.8f, -0.8f, 0.5f / 32767, 1.5f / 32767, 2.5f / 32767, -2.5f / 32767,
                              0.12345f, -0.99999f};
  struct Case {
    const char *what;
    std::vector<float> samples;
    int rate;
  };
  const Case cases[] = {
      {"fast at 44100 Hz", record_sound(44100, tape::Speed::fast), 44100},
      {"slow at 8000 Hz", record_sound(8000, tape::Speed::slow), 8000},
      {"levels and ties at 96000 Hz", edges, 96000},
      {"no sample", {}, 22050},
  };
  for (const Case &c : cases) {
    soundfiles::Sound sound;
    sound.rate = c.rate;
    sound.samples = c.samples;
    // Each case overwrites the same ref.wav, so a failed write must end the test here: going on
    // would compare with the file of the case before.
    ASSERT_TRUE(soundfiles::write(s.path("ref.wav"), sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16)) << c.what;
    // The whole file is compared, header included, so the case with no sample still checks the
    // header. A tie rounded the other way shows too: 2.5f / 32767 scaled by 32767 lies at or
    // beside 2.5, which goes to 2 or 3 depending on the rule.
    EXPECT_EQ(web::wav_bytes(c.samples, c.rate), s.read("ref.wav")) << c.what;
  }
}

TEST(WebWav, ReadsWhatLibsndfileReads) {
  runklimp::Scratch s;
  ASSERT_TRUE(s.ok());
  soundfiles::Sound stereo;
  stereo.rate = 11025;
  stereo.channels = 2;
  for (int i = 0; i < 3000; ++i) {
    // The remainder is 0 to 2000, so the left channel covers -1.0 to 1.0 in scattered steps: i = 0
    // gives -1.0, i = 1 gives (1916 - 1000) / 1000 = 0.916. The right one is a slow ramp from -0.5
    // to about 0.46, so swapped channels cannot pass.
    stereo.samples.push_back(static_cast<float>((i * 7919) % 2001 - 1000) / 1000.0f);
    stereo.samples.push_back(static_cast<float>(i % 50) / 51.0f - 0.5f);
  }
  const struct {
    const char *what;
    int format;
  } formats[] = {
      {"8-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},     {"16-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24},    {"32-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
      {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},      {"double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
      {"extensible 16-bit", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
  };
  for (const auto &f : formats) {
    ASSERT_TRUE(soundfiles::write(s.path("in.wav"), stereo, f.format)) << f.what;
    soundfiles::Sound want;
    // The expected samples are those libsndfile reads back, not the ones in `stereo`, since the
    // narrower formats have rounded them on the way to the file.
    ASSERT_TRUE(soundfiles::read(s.path("in.wav"), want)) << f.what;
    const Bytes bytes = s.read("in.wav");
    int rate = 0;
    std::vector<std::vector<float>> channels;
    // An empty string means success; otherwise the text is the reason. It is asserted, as are the
    // channel count and the read above, because the loop below indexes into the results.
    ASSERT_EQ(web::read_wav(bytes.data(), bytes.size(), rate, channels), "") << f.what;
    EXPECT_EQ(rate, 11025) << f.what;
    ASSERT_EQ(channels.size(), 2u) << f.what;
    for (int c = 0; c < 2; ++c) {
      std::vector<float> one;
      // libsndfile's samples are interleaved, so channel c of frame i is at i * 2 + c, while
      // read_wav gives one vector a channel.
      for (long long i = 0; i < want.frames(); ++i) one.push_back(want.samples[static_cast<std::size_t>(i * 2 + c)]);
      EXPECT_EQ(channels[static_cast<std::size_t>(c)], one) << f.what << ", channel " << c;
    }
    // Cut inside the sound: the whole frames that came.
    const Bytes cut(bytes.begin(), bytes.end() - 5);
    // A frame takes 2 bytes at 8 bits and 16 as doubles, so losing 5 bytes breaks three frames of
    // the one and one of the other; hence a bound below and no fixed count. `channels` still holds
    // the full sound, so read_wav must replace it, not append.
    ASSERT_EQ(web::read_wav(cut.data(), cut.size(), rate, channels), "") << f.what << " cut short";
    EXPECT_LT(channels[0].size(), 3000u) << f.what << " cut short";
  }
  // Each pair is the expected reason, then the bytes. The lengths 12 and 22 keep the zero bytes,
  // as a string made from a literal alone ends at its first zero. The last declares a format chunk
  // of 16 bytes and holds 2.
  const std::string refused[][2] = {
      {"not a WAV file", "RIFF\x10\0\0\0AVI LIST"},
      {"a WAV file without its format", std::string("RIFF\x04\0\0\0WAVE", 12)},
      {"its format chunk is cut short", std::string("RIFF\x10\0\0\0WAVEfmt \x10\0\0\0\x01\0", 22)},
  };
  for (const auto &r : refused) {
    int rate;
    std::vector<std::vector<float>> channels;
    const Bytes b(r[1].begin(), r[1].end());
    EXPECT_EQ(web::read_wav(b.data(), b.size(), rate, channels), r[0]);
  }
}

TEST(WebFiles, WhatEachFileIsAndTheSizeItDeclares) {
  auto bytes = [](std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
  };
  // Width and height are big-endian at offsets 16 and 20: 0x4E20 = 20000, 0x2710 = 10000.
  Bytes png = bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x4E, 0x20, 0, 0, 0x27,
                     0x10, 8, 6, 0, 0, 0});
  // SOI, an APP0 segment of 16 bytes, a restart marker, then the frame.
  Bytes jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xD0,
                      0xFF, 0xC2, 0, 17, 8, 0x01, 0xE0, 0x02, 0x80, 3});
  // Little-endian: 0x40, 0x01 is 0x0140 = 320.
  Bytes gif = bytes({'G', 'I', 'F', '8', '9', 'a', 0x40, 0x01, 0xF0, 0x00, 0});
  Bytes bmp(54, 0);
  bmp[0] = 'B', bmp[1] = 'M', bmp[14] = 40, bmp[18] = 0x20, bmp[22] = 0xF0, bmp[23] = 0xFF, bmp[24] = 0xFF,
  bmp[25] = 0xFF;  // 32 wide, -16 high (top-down)
  // The canvas size is stored less one in three little-endian bytes: 0x00013F = 319 for 320,
  // 0x0000EF = 239 for 240.
  Bytes webp = bytes({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0, 0, 0, 0,
                      0x3F, 0x01, 0x00, 0xEF, 0x00, 0x00});
  Bytes tap = bytes({0x16, 0x16, 0x16, 0x24});
  // Opens with RIFF as the WebP does; only the bytes from offset 8 tell them apart.
  Bytes wav = bytes({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
  Bytes flac = bytes({'f', 'L', 'a', 'C', 0});
  Bytes text = bytes({'H', 'e', 'l', 'l', 'o'});
  Bytes empty;
  // Keeps the width but not the height.
  Bytes png_cut(png.begin(), png.begin() + 20);
  // Ends just after the frame's marker, 0xFF 0xC2: known as a JPEG, but with no size to read.
  Bytes jpeg_cut(jpeg.begin(), jpeg.begin() + 24);
  struct Case {
    const char *what;
    const Bytes &b;
    std::string kind, format;
    long long w, h;
  };
  const Case cases[] = {
      {"PNG", png, "picture", "PNG", 20000, 10000},
      {"JPEG", jpeg, "picture", "JPEG", 640, 480},
      {"GIF", gif, "picture", "GIF", 320, 240},
      {"BMP", bmp, "picture", "BMP", 32, 16},
      {"WebP", webp, "picture", "WebP", 320, 240},
      {"TAP", tap, "tap", "", 0, 0},
      {"WAV", wav, "wav", "", 0, 0},
      {"FLAC", flac, "sound", "", 0, 0},
      {"text", text, "", "", 0, 0},
      {"nothing", empty, "", "", 0, 0},
      {"PNG cut before its size", png_cut, "", "", 0, 0},
      {"JPEG cut before its frame", jpeg_cut, "picture", "JPEG", 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(web::kind_of(c.b.data(), c.b.size()), c.kind) << c.what;
    long long w = -1, h = -1;
    std::string format;
    const std::string why = web::declared_size(c.b.data(), c.b.size(), w, h, format);
    // A width of 0 in the table marks input whose size must be refused, with whatever reason.
    if (c.w > 0) {
      EXPECT_EQ(why, "") << c.what;
      EXPECT_EQ(format, c.format) << c.what;
      EXPECT_EQ(w, c.w) << c.what;
      EXPECT_EQ(h, c.h) << c.what;
    } else {
      EXPECT_NE(why, "") << c.what;
    }
  }
  EXPECT_EQ(web::size_refusal(20000, 10000), "20000x10000 pixels, more than the 100 million accepted");
  // Exactly 100 million pixels, the limit itself, is still accepted.
  EXPECT_EQ(web::size_refusal(10000, 10000), "");
  EXPECT_NE(web::size_refusal(100000000, 2), "");
}

}  // namespace
