// Recordings klimp-wav did not make, or that went through what recordings
// go through: castool's sound of TAP files, every kind of sound file, and
// each damage a tape, a deck or a sound card does to the signal. Each one
// must decode to exactly the records that were written.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/need_tool.h"
#include "tests/support/run_klimp.h"
#include "tests/support/sound_files.h"
#include "tests/support/tap_bytes.h"
#include "tests/wav_records.h"

namespace {

using tape::Record;
using wavtest::Bytes;
using wavtest::Records;

struct Scratch : runklimp::Scratch {
  runklimp::Run wav(const std::vector<std::string> &args) const { return run(KLIMP_WAV_BIN, {args}); }
  // A shell command in the folder; true when it succeeds.
  bool sh(const std::string &command) const {
    return std::system(("cd '" + dir() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
  }
  // Decodes `wav` and checks that it gives exactly `records`.
  void expect_decodes_to(const std::string &wav, const Records &records) const {
    const runklimp::Run r = this->wav({"--decode", wav, "decoded.tap"});
    EXPECT_EQ(r.status, 0) << r.out;
    const Records got = wavtest::from_tap(read("decoded.tap"), 5);
    ASSERT_EQ(got.size(), records.size()) << r.out;
    for (size_t i = 0; i < records.size(); ++i) EXPECT_TRUE(got[i] == records[i]) << "record " << i + 1 << "\n" << r.out;
  }
};

// ---- castool ----

struct CastoolCase {
  const char *what;
  std::function<Records()> records;
};

TEST(WavCastool, EveryFileItWritesDecodesToTheSameRecords) {
  NEED_TOOL("castool", "mame-tools");
  const CastoolCase cases[] = {
      {"the examples", [] { return wavtest::examples(); }},
      {"every corner of the record layout", [] { return wavtest::corners(true); }},
      {"the examples converted by klimp", [] {
         Scratch s;
         s.run(KLIMP_BIN, {{"-k", KLIMP_SOURCE_DIR "/examples/pictures.tap", "converted.tap"}});
         return wavtest::from_tap(s.read("converted.tap"), 5);
       }},
  };
  for (const CastoolCase &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    const Records records = c.records();
    ASSERT_FALSE(records.empty());
    ASSERT_TRUE(s.write("in.tap", wavtest::to_tap(records)));
    ASSERT_TRUE(s.sh("castool convert oric in.tap castool.wav"));
    s.expect_decodes_to("castool.wav", records);
  }
}

// ---- sound files of every kind ----

// Two short records, and what klimp-wav writes for them at the fast speed.
const Records &two_records() {
  static const Records r = [] {
    Bytes all(256), other(1500);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    std::mt19937 rng(5);
    for (auto &v : other) v = static_cast<std::uint8_t>(rng());
    return Records{wavtest::make("FIRST", 0x0500, all), wavtest::make("SECOND", 0x4000, other, 0xC7)};
  }();
  return r;
}

TEST(WavFiles, EveryKindOfSoundFileDecodes) {
  Scratch s;
  ASSERT_TRUE(s.write("in.tap", wavtest::to_tap(two_records())));
  ASSERT_EQ(s.wav({"--rate", "48000", "in.tap", "mono.wav"}).status, 0);
  soundfiles::Sound mono;
  ASSERT_TRUE(soundfiles::read(s.path("mono.wav"), mono));
  // Stereo: the signal on one side, hiss well below it on the other.
  auto stereo = [&](int signal_channel) {
    soundfiles::Sound st{mono.rate, 2, std::vector<float>(mono.samples.size() * 2)};
    std::mt19937 rng(9);
    std::normal_distribution<float> hiss(0.0f, 0.05f);
    for (size_t i = 0; i < mono.samples.size(); ++i) {
      st.samples[2 * i + static_cast<size_t>(signal_channel)] = mono.samples[i];
      st.samples[2 * i + static_cast<size_t>(1 - signal_channel)] = hiss(rng);
    }
    return st;
  };
  struct Kind {
    const char *file;
    int format;
    soundfiles::Sound sound;
  };
  const Kind kinds[] = {
      {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, mono},
      {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, mono},
      {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, mono},
      {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, mono},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, mono},
      {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, mono},
      {"left.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, stereo(0)},
      {"right.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, stereo(1)},
      {"mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, mono},
      {"stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, stereo(1)},
  };
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.file);
    ASSERT_TRUE(soundfiles::write(s.path(k.file), k.sound, k.format));
    s.expect_decodes_to(k.file, two_records());
  }
}

// A 16-bit file's samples are read as the integers they are and heard as
// the floats libsndfile makes of them (s / 32768): in every container that
// reads that way, mono or not, the decoding (its lines, faults and their
// places, the records kept) is that of a float file of the same values.
TEST(WavFiles, SixteenBitSamplesAreHeardAsTheFloatsTheyStandFor) {
  Scratch s;
  ASSERT_TRUE(s.write("in.tap", wavtest::to_tap(two_records())));
  ASSERT_EQ(s.wav({"in.tap", "clean.wav"}).status, 0);
  soundfiles::Sound clean;
  ASSERT_TRUE(soundfiles::read(s.path("clean.wav"), clean));
  // Hiss in the low bits, the other channel quieter and upside down, and a
  // dropout late in the second record's data: faults whose places count.
  const size_t frames = clean.samples.size();
  const size_t hole = frames * 3 / 4, hole_end = hole + static_cast<size_t>(clean.rate / 500);
  std::mt19937 rng(16);
  std::uniform_int_distribution<int> hiss(-400, 400);
  std::vector<std::int16_t> mono(frames), stereo(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const long v = i >= hole && i < hole_end ? 0 : std::lround(clean.samples[i] * 20000) + hiss(rng);
    mono[i] = static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L));
    stereo[2 * i] = mono[i];
    stereo[2 * i + 1] = static_cast<std::int16_t>(-mono[i] / 3 + hiss(rng));
  }
  auto as_floats = [&](const std::vector<std::int16_t> &v, int channels) {
    soundfiles::Sound f{clean.rate, channels, std::vector<float>(v.size())};
    for (size_t i = 0; i < v.size(); ++i) f.samples[i] = static_cast<float>(v[i]) / 32768.0f;
    return f;
  };
  ASSERT_TRUE(soundfiles::write(s.path("mono-float.wav"), as_floats(mono, 1), SF_FORMAT_WAV | SF_FORMAT_FLOAT));
  ASSERT_TRUE(soundfiles::write(s.path("stereo-float.wav"), as_floats(stereo, 2), SF_FORMAT_WAV | SF_FORMAT_FLOAT));
  auto decode = [&](const std::string &file) {
    const runklimp::Run r = s.wav({"--decode", "--keep-damaged", file, "decoded.tap"});
    return std::make_pair(r, s.read("decoded.tap"));
  };
  const auto mono_float = decode("mono-float.wav"), stereo_float = decode("stereo-float.wav");
  ASSERT_EQ(mono_float.first.status, 1) << "the dropout must leave a fault\n" << mono_float.first.out;
  ASSERT_EQ(stereo_float.first.status, 1) << stereo_float.first.out;
  struct Kind {
    const char *file;
    int container;
    int channels;
  };
  const Kind kinds[] = {
      {"s16.wav", SF_FORMAT_WAV, 1},    {"s16.aiff", SF_FORMAT_AIFF, 1},       {"s16.w64", SF_FORMAT_W64, 1},
      {"s16.caf", SF_FORMAT_CAF, 1},    {"s16.au", SF_FORMAT_AU, 1},           {"s16.rf64", SF_FORMAT_RF64, 1},
      {"s16x.wav", SF_FORMAT_WAVEX, 1}, {"stereo16.wav", SF_FORMAT_WAV, 2},    {"stereo16.aiff", SF_FORMAT_AIFF, 2},
      {"s16.flac", SF_FORMAT_FLAC, 1},  {"stereo16.flac", SF_FORMAT_FLAC, 2},
  };
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.file);
    ASSERT_TRUE(soundfiles::write16(s.path(k.file), clean.rate, k.channels, k.channels == 1 ? mono : stereo,
                                    k.container | SF_FORMAT_PCM_16));
    const auto got = decode(k.file);
    const auto &want = k.channels == 1 ? mono_float : stereo_float;
    EXPECT_EQ(got.first.status, want.first.status);
    EXPECT_EQ(got.first.out, want.first.out);
    EXPECT_EQ(got.first.err, want.first.err);
    EXPECT_TRUE(got.second == want.second);
  }
}

// ---- damage ----

// castool writes 4800 samples a second, each one a level held until the
// next (as MAME plays them): its 2400 Hz waves sit right at that rate's
// limit, where any resampler's filter takes them out. Held at 96 kHz (each
// sample 20 times) they are the square waves a sound card would record.
bool hold_at_96k(const std::string &in, const std::string &out) {
  soundfiles::Sound s, held;
  if (!soundfiles::read(in, s) || s.rate != 4800 || s.channels != 1) return false;
  held.rate = 96000;
  for (float v : s.samples) held.samples.insert(held.samples.end(), 20, v);
  return soundfiles::write(out, held, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

struct Source {
  const char *name;
  bool castool;
  std::vector<std::string> klimp_wav;  // klimp-wav's options, when it writes the source
};

const Source SOURCES[] = {
    {"klimp-wav fast", false, {}},
    {"klimp-wav slow", false, {"--slow"}},
    {"castool", true, {}},
};

// Changes a recording in memory; returns the libsndfile format to write.
using Change = std::function<int(soundfiles::Sound &)>;

struct Damage {
  const char *name;
  const char *sox;  // sox effect, or nullptr for `change`
  Change change;
};

constexpr int FLOAT_WAV = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int PCM16_WAV = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Where the second record's sound starts: after the first silence that
// follows sound.
size_t second_record_start(const soundfiles::Sound &s) {
  const size_t quiet = static_cast<size_t>(s.rate / 10);
  size_t i = 0, run = 0;
  while (i < s.samples.size() && s.samples[i] == 0) ++i;  // the opening silence
  for (; i < s.samples.size(); ++i) {
    run = s.samples[i] == 0 ? run + 1 : 0;
    if (run == quiet) break;
  }
  while (i < s.samples.size() && s.samples[i] == 0) ++i;
  return i;
}

const Damage DAMAGES[] = {
    {"resampled to 8000 Hz", "rate 8000", {}},
    {"resampled to 22050 Hz", "rate 22050", {}},
    {"resampled to 48000 Hz", "rate 48000", {}},
    {"resampled to 96000 Hz", "rate 96000", {}},
    {"10 % slow", "speed 0.9", {}},
    {"10 % fast", "speed 1.1", {}},
    {"low-pass at 3 kHz", "lowpass 3000", {}},
    {"level -40 dB", nullptr, [](soundfiles::Sound &s) {
       for (float &v : s.samples) v *= 0.01f;
       return PCM16_WAV;
     }},
    {"raised until it clips", nullptr, [](soundfiles::Sound &s) {
       for (float &v : s.samples) v = std::clamp(v * 8.0f, -1.0f, 1.0f);
       return PCM16_WAV;
     }},
    {"polarity inverted", nullptr, [](soundfiles::Sound &s) {
       for (float &v : s.samples) v = -v;
       return PCM16_WAV;
     }},
    // Larger than the signal itself, so that it never crosses zero.
    {"DC offset", nullptr, [](soundfiles::Sound &s) {
       for (float &v : s.samples) v = 0.25f * v + 0.5f;
       return PCM16_WAV;
     }},
    {"white noise at 12 dB SNR", nullptr, [](soundfiles::Sound &s) {
       double power = 0;
       size_t sounding = 0;
       for (float v : s.samples)
         if (v != 0) power += static_cast<double>(v) * v, ++sounding;
       const double noise_rms = std::sqrt(power / static_cast<double>(sounding) / std::pow(10.0, 12.0 / 10));
       std::mt19937 rng(12);
       std::normal_distribution<double> gauss(0.0, noise_rms);
       for (float &v : s.samples) v = static_cast<float>(v + gauss(rng));
       return FLOAT_WAV;
     }},
    {"5 ms dropout in the second record's lead-in", nullptr, [](soundfiles::Sound &s) {
       const size_t from = second_record_start(s) + static_cast<size_t>(s.rate / 4);
       const size_t count = static_cast<size_t>(s.rate / 200);
       if (from + count >= s.samples.size()) return -1;
       std::fill(s.samples.begin() + static_cast<long>(from), s.samples.begin() + static_cast<long>(from + count), 0.0f);
       return PCM16_WAV;
     }},
};

struct Recording {
  const Source *source;
  const Damage *damage;
};

void PrintTo(const Recording &r, std::ostream *os) { *os << r.source->name << ", " << r.damage->name; }

std::string recording_name(const testing::TestParamInfo<Recording> &info) {
  std::string name = std::string(info.param.source->name) + "_" + info.param.damage->name;
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

std::vector<Recording> all_recordings() {
  std::vector<Recording> out;
  for (const Source &s : SOURCES)
    for (const Damage &d : DAMAGES) out.push_back({&s, &d});
  return out;
}

class WavDamage : public testing::TestWithParam<Recording> {};

TEST_P(WavDamage, DecodesExactly) {
  const Source &source = *GetParam().source;
  const Damage &damage = *GetParam().damage;
  if (source.castool) NEED_TOOL("castool", "mame-tools");
  if (damage.sox != nullptr) NEED_TOOL("sox", "sox");
  Scratch s;
  ASSERT_TRUE(s.write("in.tap", wavtest::to_tap(two_records())));
  if (source.castool) {
    ASSERT_TRUE(s.sh("castool convert oric in.tap castool.wav"));
    ASSERT_TRUE(hold_at_96k(s.path("castool.wav"), s.path("clean.wav")));
  } else {
    std::vector<std::string> args = source.klimp_wav;
    args.push_back("in.tap");
    args.push_back("clean.wav");
    ASSERT_EQ(s.wav(args).status, 0);
  }
  if (damage.sox != nullptr) {
    ASSERT_TRUE(s.sh(std::string("sox clean.wav -b 16 damaged.wav ") + damage.sox));
  } else {
    soundfiles::Sound sound;
    ASSERT_TRUE(soundfiles::read(s.path("clean.wav"), sound));
    const int format = damage.change(sound);
    ASSERT_GT(format, 0);
    ASSERT_TRUE(soundfiles::write(s.path("damaged.wav"), sound, format));
  }
  s.expect_decodes_to("damaged.wav", two_records());
}

INSTANTIATE_TEST_SUITE_P(Recordings, WavDamage, testing::ValuesIn(all_recordings()), recording_name);

}  // namespace
