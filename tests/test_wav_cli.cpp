// klimp-wav as a user runs it: what it prints and writes for a TAP file and
// for a recording, the damaged records, and every kind of bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "klimp_version.h"
#include "tape/synth.h"
#include "tape/timing.h"
#include "tests/support/text.h"
#include "tests/support/run_klimp.h"
#include "tests/support/scratch_entries.h"
#include "tests/support/sound_files.h"
#include "tests/support/tap_bytes.h"
#include "tests/wav_records.h"

namespace {

using tape::Record;
using tape::Speed;
using wavtest::Bytes;
using wavtest::Records;

struct Scratch : runklimp::Scratch {
  runklimp::Run wav(const std::vector<std::string> &args) const { return run(KLIMP_WAV_BIN, {args}); }
  // Every entry of the folder, by name.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

using text::lines;

bool has_line(const std::string &text, const std::string &line) {
  const std::vector<std::string> all = lines(text);
  return std::find(all.begin(), all.end(), line) != all.end();
}

// "2.4 s", "4 min 51.1 s": as klimp-wav prints a duration. Written out
// here on purpose, as the oracle the printed lines are checked against.
std::string duration(double s) {
  const long long tenths = std::llround(s * 10);
  char text[48];
  if (tenths >= 600) std::snprintf(text, sizeof text, "%lld min %lld.%lld s", tenths / 600, tenths % 600 / 10, tenths % 10);
  else std::snprintf(text, sizeof text, "%lld.%lld s", tenths / 10, tenths % 10);
  return text;
}

// A recording of `records` at `speed`, as a 16-bit mono WAV, with
// `change` applied to the samples (given the positions of the records'
// lead-ins, in samples).
Bytes recording(const Records &records, Speed speed, int rate = 44100,
                const std::function<void(std::vector<float> &)> &change = {}) {
  soundfiles::Sound sound;
  sound.rate = rate;
  tape::Synth synth(rate, speed, [&](const float *s, size_t n) { sound.samples.insert(sound.samples.end(), s, s + n); });
  for (const Record &r : records) synth.record(r);
  synth.finish();
  if (change) change(sound.samples);
  const std::string path = std::filesystem::temp_directory_path() / ("klimp-wav-fixture-" + std::to_string(::getpid()) + ".wav");
  EXPECT_TRUE(soundfiles::write(path, sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  Bytes b = tapbytes::read_file(path);
  std::filesystem::remove(path);
  return b;
}

const Record FIRST = wavtest::make("FIRST", 0x0500, [] {
  Bytes b(256);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}());
const Record SECOND = wavtest::make("SECOND", 0x4000, [] {
  Bytes b(1500);
  std::mt19937 rng(3);
  for (auto &v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}());

// Where data byte `index` of SECOND starts in a recording of FIRST, SECOND
// at `speed`, in seconds.
double second_data_at(Speed speed, size_t index) {
  const Bytes head = SECOND.head();
  const long long t = 2 * tape::SILENCE_UNITS + tape::record_units(FIRST, speed) +
                      tape::lead_in_bytes(speed) * static_cast<long long>(tape::byte_units(0x16, speed)) +
                      tape::byte_units(0x24, speed) +
                      tape::bytes_units(head.data(), static_cast<long long>(head.size()), speed) +
                      tape::HEADER_GAP_UNITS + tape::bytes_units(SECOND.data.data(), static_cast<long long>(index), speed);
  return tape::seconds(t);
}

// "0:05.9": as klimp-wav prints a position.
std::string position(double s) {
  const long long tenths = std::llround(s * 10);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths % 600 / 10, tenths % 10);
  return text;
}

// ---- main paths ----

TEST(KlimpWav, WritesEveryRecordAndPrintsTheRealLoadingTime) {
  Scratch s;
  const Records examples = wavtest::examples();
  for (const Speed speed : {Speed::fast, Speed::slow}) {
    const bool slow = speed == Speed::slow;
    SCOPED_TRACE(slow ? "slow" : "fast");
    const int rate = slow ? 8000 : 44100;
    std::vector<std::string> args = {KLIMP_SOURCE_DIR "/examples/pictures.tap", "pictures.wav"};
    if (slow) args.insert(args.begin(), {"--slow", "--rate", "8000"});
    const runklimp::Run r = s.wav(args);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> expected;
    long long units = tape::END_SILENCE_UNITS;
    for (size_t i = 0; i < examples.size(); ++i) {
      const Record &e = examples[i];
      char line[160];
      std::snprintf(line, sizeof line, "record %zu \"%s\": #%04X-#%04X, %zu bytes, %s", i + 1, e.name.c_str(), e.start(),
                    e.end(), e.data.size(), duration(tape::seconds(tape::record_units(e, speed))).c_str());
      expected.push_back(line);
      units += tape::SILENCE_UNITS + tape::record_units(e, speed);
    }
    expected.push_back("6 records, " + duration(tape::seconds(units)) + " at " + (slow ? "slow" : "fast") + " speed (" +
                       std::to_string(rate) + " Hz, 16-bit mono): pictures.wav");
    EXPECT_EQ(lines(r.out), expected);
    // The printed total is the length of the sound file.
    SF_INFO info{};
    SNDFILE *f = sf_open(s.path("pictures.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, rate);
    EXPECT_EQ(info.frames, (units * rate + tape::UNITS_PER_SECOND - 1) / tape::UNITS_PER_SECOND);
    EXPECT_EQ(s.files(), std::vector<std::string>{"pictures.wav"});

    const runklimp::Run d = s.wav({"--decode", "pictures.wav", "back.tap"});
    ASSERT_EQ(d.status, 0) << d.out;
    EXPECT_EQ(wavtest::from_tap(s.read("back.tap"), 5), examples);
    std::filesystem::remove(s.path("back.tap"));
    std::filesystem::remove(s.path("pictures.wav"));
  }
}

// What a converted file saves on tape is what klimp-wav says it takes.
TEST(KlimpWav, ConvertedPicturesTakeLessTapeTime) {
  Scratch s;
  ASSERT_EQ(s.run(KLIMP_BIN, {{"-k", KLIMP_SOURCE_DIR "/examples/pictures.tap", "converted.tap"}}).status,
            0);
  const Records before = wavtest::examples();
  const Records after = wavtest::from_tap(s.read("converted.tap"), 5);
  ASSERT_EQ(after.size(), before.size());
  const runklimp::Run b = s.wav({KLIMP_SOURCE_DIR "/examples/pictures.tap", "before.wav"});
  const runklimp::Run a = s.wav({"converted.tap", "after.wav"});
  ASSERT_EQ(b.status, 0) << b.out;
  ASSERT_EQ(a.status, 0) << a.out;
  for (size_t i = 0; i < before.size(); ++i) {
    const double was = tape::seconds(tape::record_units(before[i], Speed::fast));
    const double is = tape::seconds(tape::record_units(after[i], Speed::fast));
    // The four pictures that compress load at least 17 s sooner.
    if (i >= 1 && i <= 4) EXPECT_LT(is, was - 17) << before[i].name;
    else EXPECT_EQ(is, was) << before[i].name;
    EXPECT_TRUE(has_line(a.out, lines(a.out)[i]));
    EXPECT_NE(lines(a.out)[i].find(duration(is)), std::string::npos) << lines(a.out)[i];
  }
  std::printf("[ figures  ] before klimp: %s\n[ figures  ] after klimp:  %s\n", lines(b.out).back().c_str(),
              lines(a.out).back().c_str());
}

TEST(KlimpWav, DecodeFindsTheSpeedOfEachRecord) {
  Scratch s;
  // A fast record, then a slow one, in one recording.
  soundfiles::Sound sound;
  sound.rate = 22050;
  for (const Speed speed : {Speed::fast, Speed::slow}) {
    tape::Synth synth(sound.rate, speed,
                      [&](const float *p, size_t n) { sound.samples.insert(sound.samples.end(), p, p + n); });
    synth.record(speed == Speed::fast ? FIRST : SECOND);
    synth.finish();
  }
  ASSERT_TRUE(soundfiles::write(s.path("mixed.wav"), sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  const runklimp::Run r = s.wav({"--decode", "mixed.wav", "out.tap"});
  ASSERT_EQ(r.status, 0) << r.out;
  const double second_at = tape::seconds(2 * tape::SILENCE_UNITS + tape::record_units(FIRST, Speed::fast) +
                                         tape::END_SILENCE_UNITS);
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  EXPECT_EQ(got[0], "record 1 \"FIRST\": #0500-#05FF, 256 bytes, fast, at 0:01.0");
  EXPECT_EQ(got[1].substr(0, 50), "record 2 \"SECOND\": #4000-#45DB, 1500 bytes, slow, ");
  // Found within the first bytes of its lead-in.
  EXPECT_EQ(got[1].substr(50), "at " + position(second_at));
  EXPECT_EQ(got[2], "2 records: 2 clean, 0 damaged; 2 written to out.tap");
  EXPECT_EQ(wavtest::from_tap(s.read("out.tap"), 5), (Records{FIRST, SECOND}));
}

TEST(KlimpWav, DamagedRecordsAreReportedAndLeftOutUnlessKept) {
  const size_t bad = 812, came = 600;
  struct Case {
    const char *what;
    std::function<void(tape::Synth &)> second;  // writes SECOND, damaged
    std::string record_line, fault_line;
    Record kept;  // what --keep-damaged writes
  };
  auto begin_second = [](tape::Synth &s) {
    s.silence(tape::SILENCE_UNITS);
    for (int i = 0; i < tape::lead_in_bytes(Speed::fast); ++i) s.byte(0x16);
    s.byte(0x24);
    for (std::uint8_t b : SECOND.head()) s.byte(b);
    s.ones(tape::header_gap_bits(Speed::fast));
  };
  Record cut = SECOND;
  std::fill(cut.data.begin() + static_cast<long>(came), cut.data.end(), 0);
  // SECOND's lead-in starts after FIRST and two silences.
  const std::string line = "record 2 \"SECOND\": #4000-#45DB, 1500 bytes, fast, at " +
                           position(tape::seconds(2 * tape::SILENCE_UNITS + tape::record_units(FIRST, Speed::fast))) +
                           ": damaged (1 fault), ";
  const Case cases[] = {
      {"parity error",
       [&](tape::Synth &s) {
         begin_second(s);
         for (size_t i = 0; i < SECOND.data.size(); ++i)
           for (int k = 0; k < tape::BITS_PER_BYTE; ++k) {
             const int bit = tape::byte_bit(SECOND.data[i], k);
             s.bit(i == bad && k == tape::DATA_BITS + 1 ? 1 - bit : bit);
           }
       },
       line, "  " + position(second_data_at(Speed::fast, bad)) + ": parity error in data byte 813 of 1500 (#432C)",
       SECOND},
      {"cut short",
       [&](tape::Synth &s) {
         begin_second(s);
         for (size_t i = 0; i < came; ++i) s.byte(SECOND.data[i]);
       },
       line, "  " + position(second_data_at(Speed::fast, came)) + ": cut short after 600 of 1500 data bytes", cut},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    soundfiles::Sound sound;
    sound.rate = 44100;
    tape::Synth synth(sound.rate, Speed::fast,
                      [&](const float *q, size_t n) { sound.samples.insert(sound.samples.end(), q, q + n); });
    synth.record(FIRST);
    c.second(synth);
    synth.record(FIRST);
    synth.finish();
    ASSERT_TRUE(soundfiles::write(s.path("in.wav"), sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16));

    const runklimp::Run left = s.wav({"--decode", "in.wav", "out.tap"});
    EXPECT_EQ(left.status, 1) << left.out;
    EXPECT_TRUE(has_line(left.out, c.record_line + "left out")) << left.out;
    EXPECT_TRUE(has_line(left.out, c.fault_line)) << left.out;
    EXPECT_TRUE(has_line(left.out, "3 records: 2 clean, 1 damaged; 2 written to out.tap")) << left.out;
    EXPECT_EQ(wavtest::from_tap(s.read("out.tap"), 5), (Records{FIRST, FIRST}));

    const runklimp::Run kept = s.wav({"--decode", "--keep-damaged", "in.wav", "out.tap"});
    EXPECT_EQ(kept.status, 1) << kept.out;
    const std::string how = c.kept == SECOND ? "kept as decoded" : "kept as decoded, its 900 missing bytes set to 0";
    EXPECT_TRUE(has_line(kept.out, c.record_line + how)) << kept.out;
    EXPECT_TRUE(has_line(kept.out, "3 records: 2 clean, 1 damaged; 3 written to out.tap")) << kept.out;
    EXPECT_EQ(wavtest::from_tap(s.read("out.tap"), 5), (Records{FIRST, c.kept, FIRST}));
  }
}

// ---- the level ----

// The highest level of the sound between its samples, as a player's
// reconstruction filter or a resampler makes it: `x` 8 times oversampled
// through a Hann-windowed sinc of 64 taps. The test's own interpolator, an
// oracle independent of the synthesis.
double true_peak(const std::vector<float> &x) {
  constexpr int UP = 8, HALF = 32;
  double w[UP][2 * HALF];
  for (int k = 0; k < UP; ++k)
    for (int j = -HALF + 1; j <= HALF; ++j) {
      const double d = j - static_cast<double>(k) / UP;
      const double sinc = d == 0 ? 1 : std::sin(M_PI * d) / (M_PI * d);
      w[k][j + HALF - 1] = sinc * (0.5 + 0.5 * std::cos(M_PI * d / HALF));
    }
  double peak = 0;
  for (size_t i = HALF; i + HALF < x.size(); ++i)
    for (int k = 0; k < UP; ++k) {
      double v = 0;
      for (int j = -HALF + 1; j <= HALF; ++j) v += x[i + static_cast<size_t>(j)] * w[k][j + HALF - 1];
      peak = std::max(peak, std::fabs(v));
    }
  return peak;
}

// The sound written stays below full scale between its samples too, at the
// usual rates and at the one where the edges overshoot the most.
TEST(KlimpWav, TheTruePeakStaysBelowFullScale) {
  Scratch s;
  ASSERT_TRUE(s.write("in.tap", wavtest::to_tap({FIRST, SECOND})));
  for (const int rate : {12000, 22050, 44100}) {
    SCOPED_TRACE(rate);
    ASSERT_EQ(s.wav({"--rate", std::to_string(rate), "in.tap", "out.wav"}).status, 0);
    soundfiles::Sound sound;
    ASSERT_TRUE(soundfiles::read(s.path("out.wav"), sound));
    const double peak = true_peak(sound.samples);
    std::printf("[ figures  ] %d Hz: true peak %.3f, %.2f dBFS\n", rate, peak, 20 * std::log10(peak));
    EXPECT_LT(peak, 1.0);
  }
}

// ---- several channels ----

// `channels` channels of the same length: the tape's sound (FIRST, SECOND)
// where `kind` says 's', noise as loud where 'n', silence where '0'.
Bytes channels_of(const std::string &kind) {
  soundfiles::Sound tape{44100, 1, {}};
  tape::Synth synth(tape.rate, Speed::fast,
                    [&](const float *p, size_t n) { tape.samples.insert(tape.samples.end(), p, p + n); });
  for (const Record &r : {FIRST, SECOND}) synth.record(r);
  synth.finish();
  // Each sample at the tape's level, up or down at random: as loud as the
  // tape at every moment, and louder over the whole, silences counted.
  std::mt19937 rng(17);
  const float level = *std::max_element(tape.samples.begin(), tape.samples.end());
  soundfiles::Sound all{44100, static_cast<int>(kind.size()), {}};
  for (float v : tape.samples)
    for (char k : kind) all.samples.push_back(k == 's' ? v : k == 'n' ? (rng() & 1 ? level : -level) : 0.0f);
  const std::string tmp = std::filesystem::temp_directory_path() / ("klimp-wav-channels-" + std::to_string(::getpid()));
  EXPECT_TRUE(soundfiles::write(tmp, all, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  Bytes b = tapbytes::read_file(tmp);
  std::filesystem::remove(tmp);
  return b;
}

// Every channel is decoded in the one pass over the input, so that a named
// pipe reads as a file does, and the channel kept is the one that decodes
// best, not the loudest; --channel reads one alone. The report says which.
TEST(KlimpWav, TheChannelThatDecodesBestIsKeptInOnePass) {
  const Bytes stereo = channels_of("ns");
  const Bytes three = channels_of("0sn");
  const std::string FOUND = "2 records: 2 clean, 0 damaged; 2 written to out.tap";
  const std::string NONE = "klimp-wav: in.wav: no Oric tape signal found\n";
  struct Row {
    const char *what;
    const Bytes &input;
    bool through_pipe;
    std::vector<std::string> options;
    int status;
    std::string first_line;  // of standard output
    std::string last_line;   // of standard output
    std::string err;
  };
  const Row rows[] = {
      {"stereo", stereo, false, {}, 0, "channel 2 of 2 (right), the one that decodes best", FOUND, ""},
      {"stereo from a named pipe", stereo, true, {}, 0, "channel 2 of 2 (right), the one that decodes best", FOUND, ""},
      {"stereo, the right channel asked", stereo, true, {"--channel", "right"}, 0, "channel 2 of 2 (right), as asked",
       FOUND, ""},
      {"stereo, the left channel asked", stereo, false, {"--channel", "left"}, 2, "channel 1 of 2 (left), as asked",
       "channel 1 of 2 (left), as asked", NONE},
      {"three channels from a named pipe", three, true, {}, 0, "channel 2 of 3, the one that decodes best", FOUND, ""},
      {"three channels, the third asked", three, false, {"--channel", "3"}, 2, "channel 3 of 3, as asked",
       "channel 3 of 3, as asked", NONE},
      {"three channels, a fourth asked", three, false, {"--channel", "4"}, 2, "", "",
       "klimp-wav: in.wav: --channel 4: it has 3 channels\n"},
  };
  // A writer whose reader never came meets a closed pipe (EPIPE).
  const auto was = std::signal(SIGPIPE, SIG_IGN);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Scratch s;
    std::thread writer;
    if (row.through_pipe) {
      ASSERT_TRUE(scratchentries::make(s, {"in.wav", scratchentries::Kind::fifo}));
      writer = std::thread([&row, path = s.path("in.wav")] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (size_t at = 0; at < row.input.size();) {
          const ssize_t n = ::write(fd, row.input.data() + at, row.input.size() - at);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
        ::close(fd);
      });
    } else {
      ASSERT_TRUE(s.write("in.wav", row.input));
    }
    std::vector<std::string> args = {"--decode"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.insert(args.end(), {"in.wav", "out.tap"});
    const runklimp::Run r = s.wav(args);
    if (writer.joinable()) {
      // Lets a writer still waiting for its reader go.
      const int fd = ::open(s.path("in.wav").c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      writer.join();
    }
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    EXPECT_EQ(r.err, row.err);
    const std::vector<std::string> got = lines(r.out);
    EXPECT_EQ(got.empty() ? "" : got.front(), row.first_line) << r.out;
    EXPECT_EQ(got.empty() ? "" : got.back(), row.last_line) << r.out;
    if (row.status == 0) EXPECT_EQ(wavtest::from_tap(s.read("out.tap"), 5), (Records{FIRST, SECOND}));
    else EXPECT_FALSE(std::filesystem::exists(s.path("out.tap")));
  }
  std::signal(SIGPIPE, was);
}

// ---- stopped ----

// A stopping signal while the output is being written ends the program by
// that signal, and takes the unfinished output (its temporary file) away;
// an output an earlier run finished stays as it was. So does a message to
// a pipe whose reader has gone (`| head`): SIGPIPE, as for any program.
TEST(KlimpWav, AStopSignalLeavesNoPartOutputBehind) {
  // About four minutes of sound, some 21 MB: a while to write, and about
  // as long to decode.
  Records records;
  std::mt19937 rng(5);
  for (int i = 0; i < 8; ++i) {
    Bytes data(4000);
    for (auto &v : data) v = static_cast<std::uint8_t>(rng());
    records.push_back(wavtest::make("LONG" + std::to_string(i), 0x1000, data));
  }
  struct Case {
    const char *what;
    std::vector<std::string> args;
    runklimp::Files before;
  };
  const Case cases[] = {
      {"writing sound", {"in.tap", "out.wav"}, {{"in.tap", wavtest::to_tap(records)}}},
      {"decoding over an earlier output",
       {"--decode", "in.wav", "out.tap"},
       {{"in.wav", recording(records, Speed::fast)}, {"out.tap", wavtest::to_tap({FIRST})}}},
  };
  struct Stop {
    int sig;
    bool sent;  // else raised by the first record's line, standard output's reader gone
    bool twice = false;  // sent again at once, as `timeout` does
  };
  // Every signal whose default action ends the program.
  const Stop stops[] = {{SIGINT, true},  {SIGTERM, true}, {SIGHUP, true},  {SIGPIPE, true},
                        {SIGPIPE, false}, {SIGQUIT, true}, {SIGALRM, true}, {SIGXCPU, true},
                        {SIGUSR1, true},  {SIGUSR2, true}, {SIGTERM, true, true}, {SIGTERM, true, true},
                        {SIGTERM, true, true}};
  for (const Case &c : cases) {
    for (const Stop &stop : stops) {
      SCOPED_TRACE(std::string(c.what) + ", " + strsignal(stop.sig) +
                   (stop.sent ? (stop.twice ? " sent twice" : " sent") : " from the reader gone"));
      Scratch s;
      std::string problem;
      runklimp::Start start;
      start.stdout_reader_gone = !stop.sent;
      // Any file beside those put there is the output on its way.
      if (stop.sent)
        start.while_running = [&](pid_t pid) {
          problem = runklimp::signal_while_writing(
              pid, stop.sig, [&] { return s.files().size() > c.before.size(); }, stop.twice);
        };
      const runklimp::Run r = s.run(KLIMP_WAV_BIN, {c.args, c.before, start});
      ASSERT_EQ(problem, "");
      EXPECT_EQ(r.status, 128 + stop.sig) << r.out;
      std::vector<std::string> names;
      for (const auto &[name, bytes] : c.before) {
        names.push_back(name);
        EXPECT_TRUE(r.file(name) == bytes) << name << " changed";
      }
      EXPECT_EQ(s.files(), names);
    }
  }
}

// ---- bad input ----

// The inputs the rows name, made once.
const std::map<std::string, Bytes> &inputs() {
  static const std::map<std::string, Bytes> made = [] {
    std::map<std::string, Bytes> m;
    const Bytes tap = wavtest::to_tap({FIRST, SECOND});
    m["in.tap"] = tap;
    m["text.tap"] = Bytes{'h', 'e', 'l', 'l', 'o', '\n'};
    m["empty.tap"] = Bytes{};
    m["leadonly.tap"] = Bytes{0x16, 0x16, 0x16, 0x16};
    m["cut.tap"] = Bytes(tap.begin(), tap.end() - 10);
    Record backwards = wavtest::make("BACK", 0x2000, Bytes(8, 1));
    backwards.header[4] = 0x1F;
    backwards.header[5] = 0xFE;
    m["backwards.tap"] = wavtest::to_tap({backwards});
    m["longname.tap"] = wavtest::to_tap({wavtest::make(std::string(40, 'N'), 0x2000, Bytes(8, 1))});
    const Bytes wav = recording({FIRST, SECOND}, Speed::fast);
    m["in.wav"] = wav;
    m["text.wav"] = m["text.tap"];
    m["header.wav"] = Bytes(wav.begin(), wav.begin() + 30);
    // Cut inside the data of the second record.
    const size_t cut_at = 44 + 2 * static_cast<size_t>(second_data_at(Speed::fast, 700) * 44100);
    m["cutdata.wav"] = Bytes(wav.begin(), wav.begin() + static_cast<long>(cut_at));
    const Bytes only = recording({SECOND}, Speed::fast);
    m["onlycut.wav"] = Bytes(only.begin(), only.begin() + static_cast<long>(only.size() / 2));
    soundfiles::Sound silence{44100, 1, std::vector<float>(44100 * 3, 0.0f)};
    soundfiles::Sound noise{44100, 1, std::vector<float>(44100 * 10)};
    std::mt19937 rng(11);
    std::normal_distribution<float> gauss(0.0f, 0.25f);
    for (float &v : noise.samples) v = std::clamp(gauss(rng), -1.0f, 1.0f);
    soundfiles::Sound low{4000, 1, std::vector<float>(4000, 0.5f)};
    const std::string tmp = std::filesystem::temp_directory_path() / ("klimp-wav-inputs-" + std::to_string(::getpid()));
    for (auto &[name, sound] : std::map<std::string, soundfiles::Sound *>{
             {"silence.wav", &silence}, {"noise.wav", &noise}, {"low.wav", &low}}) {
      EXPECT_TRUE(soundfiles::write(tmp, *sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
      m[name] = tapbytes::read_file(tmp);
    }
    std::filesystem::remove(tmp);
    return m;
  }();
  return made;
}

struct Row {
  std::vector<std::string> args;
  std::vector<std::string> inputs;  // from inputs(); "folder" is an empty folder
  std::string line;                 // the whole output for an error, else a line of it
  int status;
  std::vector<std::string> after;   // files made, beside the inputs
};

const std::string USAGE = "Usage: klimp-wav [--slow] [--rate HZ] INPUT.tap OUTPUT.wav";
const std::string RATE = ": the sample rate must be a whole number of Hz from 8000 to 96000";
const std::string NOT_TAP = ": no TAP record found (it does not begin with a lead-in, bytes #16 then #24)";

const std::vector<Row> ROWS = {
    // The command line.
    {{}, {}, USAGE, 2, {}},
    {{"--help"}, {}, USAGE, 0, {}},
    {{"--version"}, {}, std::string("klimp-wav ") + KLIMP_VERSION_TEXT + " (" + KLIMP_VERSION_DATE + ")", 0, {}},
    {{"--channel", "left", "in.tap", "out.wav"}, {"in.tap"}, "klimp-wav: --channel goes with --decode", 2, {}},
    {{"--decode", "in.wav", "out.tap", "--channel"}, {"in.wav"},
     "klimp-wav: --channel needs a channel: left, right, or a number from 1", 2, {}},
    {{"--decode", "--channel", "0", "in.wav", "out.tap"}, {"in.wav"},
     "klimp-wav: --channel 0: the channel must be left, right, or a number from 1", 2, {}},
    {{"--decode", "--channel", "right", "in.wav", "out.tap"}, {"in.wav"},
     "klimp-wav: in.wav: --channel right: it has 1 channel", 2, {}},
    {{"--decode", "--channel", "1", "in.wav", "out.tap"}, {"in.wav"}, "channel 1 of 1, as asked", 0, {"out.tap"}},
    {{"--bogus", "in.tap", "out.wav"}, {"in.tap"}, "klimp-wav: unknown option --bogus (klimp-wav --help lists them)", 2, {}},
    {{"--rate", "7999", "in.tap", "out.wav"}, {"in.tap"}, "klimp-wav: --rate 7999" + RATE, 2, {}},
    {{"--rate", "96001", "in.tap", "out.wav"}, {"in.tap"}, "klimp-wav: --rate 96001" + RATE, 2, {}},
    {{"--rate", "44.1k", "in.tap", "out.wav"}, {"in.tap"}, "klimp-wav: --rate 44.1k" + RATE, 2, {}},
    {{"in.tap", "out.wav", "--rate"}, {"in.tap"}, "klimp-wav: --rate needs a sample rate in Hz (8000 to 96000)", 2, {}},
    {{"--decode", "--slow", "in.wav", "out.tap"}, {"in.wav"},
     "klimp-wav: --slow is for writing sound; --decode finds speed and rate itself", 2, {}},
    {{"--decode", "--rate", "8000", "in.wav", "out.tap"}, {"in.wav"},
     "klimp-wav: --rate is for writing sound; --decode finds speed and rate itself", 2, {}},
    {{"--keep-damaged", "in.tap", "out.wav"}, {"in.tap"}, "klimp-wav: --keep-damaged goes with --decode", 2, {}},
    {{"in.tap"}, {"in.tap"}, "klimp-wav: two files are needed, INPUT.tap OUTPUT.wav, not 1 (klimp-wav --help)", 2, {}},
    {{"--decode", "in.wav", "out.tap", "more"}, {"in.wav"},
     "klimp-wav: two files are needed, INPUT.wav OUTPUT.tap, not 3 (klimp-wav --help)", 2, {}},
    // TAP files that cannot be played.
    {{"missing.tap", "out.wav"}, {}, "klimp-wav: missing.tap: cannot open: No such file or directory", 2, {}},
    {{"folder", "out.wav"}, {"folder"}, "klimp-wav: folder: cannot open: Is a directory", 2, {}},
    {{"text.tap", "out.wav"}, {"text.tap"}, "klimp-wav: text.tap" + NOT_TAP, 2, {}},
    {{"empty.tap", "out.wav"}, {"empty.tap"}, "klimp-wav: empty.tap" + NOT_TAP, 2, {}},
    {{"leadonly.tap", "out.wav"}, {"leadonly.tap"}, "klimp-wav: leadonly.tap: no TAP record found (no lead-in ends in #24)", 2,
     {}},
    {{"cut.tap", "out.wav"}, {"cut.tap"}, "klimp-wav: cut.tap: record 2 is cut short", 2, {}},
    {{"backwards.tap", "out.wav"}, {"backwards.tap"}, "klimp-wav: backwards.tap: record 1 ends (#1FFE) before it starts (#2000)",
     2, {}},
    // A name longer than a TAP file keeps is cut, as every tool reads it.
    {{"longname.tap", "out.wav"}, {"longname.tap"},
     "record 1 \"" + std::string(39, 'N') + "\": #2000-#2007, 8 bytes, " +
         duration(tape::seconds(tape::record_units(wavtest::make(std::string(39, 'N'), 0x2000, Bytes(8, 1)), Speed::fast))) +
         "; its name is longer than 39 bytes, cut to 39",
     0, {"out.wav"}},
    // Sound that cannot be written.
    {{"in.tap", "nodir/out.wav"}, {"in.tap"}, "klimp-wav: nodir/out.wav: cannot write: No such file or directory", 3, {}},
    {{"in.tap", "folder"}, {"in.tap", "folder"}, "klimp-wav: folder: cannot write: Is a directory", 3, {}},
    {{"in.tap", "in.tap"}, {"in.tap"}, "klimp-wav: in.tap: is the input file", 2, {}},
    // Recordings that give no TAP file.
    {{"--decode", "missing.wav", "out.tap"}, {}, "klimp-wav: missing.wav: cannot open: No such file or directory", 2, {}},
    {{"--decode", "folder", "out.tap"}, {"folder"}, "klimp-wav: folder: cannot open: Is a directory", 2, {}},
    {{"--decode", "text.wav", "out.tap"}, {"text.wav"}, "klimp-wav: text.wav: not a sound file (Format not recognised)", 2, {}},
    {{"--decode", "in.tap", "out.tap"}, {"in.tap"}, "klimp-wav: in.tap: not a sound file (Format not recognised)", 2, {}},
    {{"--decode", "header.wav", "out.tap"}, {"header.wav"},
     "klimp-wav: header.wav: not a sound file (Error in WAV file. No 'data' chunk marker)", 2, {}},
    {{"--decode", "silence.wav", "out.tap"}, {"silence.wav"}, "klimp-wav: silence.wav: no Oric tape signal found", 2, {}},
    {{"--decode", "noise.wav", "out.tap"}, {"noise.wav"}, "klimp-wav: noise.wav: no Oric tape signal found", 2, {}},
    {{"--decode", "low.wav", "out.tap"}, {"low.wav"},
     "klimp-wav: low.wav: its sample rate (4000 Hz) is below 4800 Hz, too low for the tape's waves", 2, {}},
    {{"--decode", "in.wav", "nodir/out.tap"}, {"in.wav"}, "klimp-wav: nodir/out.tap: cannot write: No such file or directory", 3,
     {}},
    {{"--decode", "in.wav", "folder"}, {"in.wav", "folder"}, "klimp-wav: folder: cannot write: Is a directory", 3, {}},
    {{"--decode", "in.wav", "in.wav"}, {"in.wav"}, "klimp-wav: in.wav: is the input file", 2, {}},
    // Recordings cut short: the whole records are kept.
    {{"--decode", "cutdata.wav", "out.tap"}, {"cutdata.wav"}, "2 records: 1 clean, 1 damaged; 1 written to out.tap", 1,
     {"out.tap"}},
    {{"--decode", "--keep-damaged", "cutdata.wav", "out.tap"}, {"cutdata.wav"},
     "2 records: 1 clean, 1 damaged; 2 written to out.tap", 1, {"out.tap"}},
    {{"--decode", "onlycut.wav", "out.tap"}, {"onlycut.wav"},
     "1 record: 0 clean, 1 damaged; out.tap not written: no record came through whole (--keep-damaged keeps the "
     "damaged ones)",
     1, {}},
    // And the recording whole.
    {{"--decode", "in.wav", "out.tap"}, {"in.wav"}, "2 records: 2 clean, 0 damaged; 2 written to out.tap", 0, {"out.tap"}},
};

TEST(KlimpWav, BadInput) {
  for (const Row &row : ROWS) {
    std::string label;
    for (const std::string &a : row.args) label += a + " ";
    SCOPED_TRACE(label);
    Scratch s;
    for (const std::string &name : row.inputs) {
      if (name == "folder") std::filesystem::create_directory(s.path(name));
      else ASSERT_TRUE(s.write(name, inputs().at(name)));
    }
    const runklimp::Run r = s.wav(row.args);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    if (row.line.rfind("klimp-wav: ", 0) == 0) {
      // One line on standard error, nothing on standard output.
      EXPECT_EQ(r.err, row.line + "\n");
      EXPECT_EQ(r.out, "");
    } else if (row.line == USAGE) {
      // Help asked for goes to standard output, help for a bare command to
      // standard error.
      EXPECT_EQ(lines(row.status == 0 ? r.out : r.err).at(0), USAGE) << r.out << r.err;
    } else {
      EXPECT_TRUE(has_line(r.out, row.line)) << r.out;
    }
    // Nothing but the output, when there is one: no temporary file left.
    std::vector<std::string> expected = row.after;
    expected.insert(expected.end(), row.inputs.begin(), row.inputs.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(s.files(), expected);
    for (const std::string &name : row.inputs) {
      if (name == "folder") continue;
      EXPECT_EQ(s.read(name), inputs().at(name)) << name << " changed";
    }
  }
}

// A write that fails on the way (past the file-size limit, as on a full
// disk) ends the run with one error line after the records printed so far,
// and leaves no temporary file; an output an earlier run finished stays.
TEST(KlimpWav, AWriteThatFailsOnTheWayLeavesNoPartOutputBehind) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    runklimp::Files before;
    std::string error;
    size_t records_done;  // record lines printed at most
  };
  const Case cases[] = {
      // The first record's sound already passes the limit.
      {"writing sound", {"in.tap", "out.wav"}, {{"in.tap", inputs().at("in.tap")}},
       "klimp-wav: out.wav: cannot write: File too large", 0},
      {"decoding over an earlier output",
       {"--decode", "in.wav", "out.tap"},
       {{"in.wav", inputs().at("in.wav")}, {"out.tap", wavtest::to_tap({FIRST})}},
       "klimp-wav: out.tap: cannot write: File too large", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    runklimp::Start start;
    // Below either output, above the earlier one.
    start.file_size_limit = 1000;
    const runklimp::Run r = s.run(KLIMP_WAV_BIN, {c.args, c.before, start});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(r.err, c.error + "\n");
    // The records before the failure, and no more: the run stops there.
    const std::vector<std::string> got = lines(r.out);
    for (const std::string &line : got) EXPECT_EQ(line.rfind("record ", 0), 0u) << line;
    EXPECT_LE(got.size(), c.records_done) << r.out;
    std::vector<std::string> names;
    for (const auto &[name, bytes] : c.before) {
      names.push_back(name);
      EXPECT_TRUE(r.file(name) == bytes) << name << " changed";
    }
    EXPECT_EQ(s.files(), names);
  }
}

// ---- what the output's name leads to ----

bool is_root() { return ::geteuid() == 0; }

bool is_regular(const Scratch &s, const std::string &name) {
  struct stat st {};
  return ::lstat(s.path(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whatever stands at the output's name, and however the program is
// started, the output goes where the name leads, the name stays what it was
// (a device, a named pipe, a link), and nothing else is left behind. Each
// row is a fault of an earlier build.
TEST(KlimpWav, OutputsGoWhereTheirNameLeadsAndStayWhatTheyWere) {
  using scratchentries::Kind;
  const Bytes tap = inputs().at("in.tap");
  const Bytes wav = inputs().at("in.wav");
  // What the run writes into a plain new file.
  Bytes sound, back;
  {
    Scratch s;
    ASSERT_TRUE(s.write("in.tap", tap));
    ASSERT_TRUE(s.write("in.wav", wav));
    ASSERT_EQ(s.wav({"in.tap", "out.wav"}).status, 0);
    ASSERT_EQ(s.wav({"--decode", "in.wav", "out.tap"}).status, 0);
    sound = s.read("out.wav");
    back = s.read("out.tap");
  }
  const std::string long_name = std::string(250, 'n') + ".wav";
  // How the run is started beyond the folder's entries; an empty text, or
  // why the row is skipped.
  using Prepare = std::function<std::string(const Scratch &, runklimp::Start &)>;
  struct Row {
    const char *what;
    std::vector<std::string> args;
    std::vector<scratchentries::Entry> entries;  // made first, and the same after the run
    Prepare prepare;
    int status;
    std::string err;  // all of standard error
    // The file the output must be found in, as a plain run writes it
    // (`sound` or `back`); none when empty.
    std::string written;
    const Bytes *bytes;
  };
  // A named pipe's reader, started before the run and done after it. The
  // test holds the pipe open for writing too, so that neither end waits
  // for the other to open it, and lets go once the run is over: the reader
  // then ends, whatever the program did with the pipe.
  std::thread reader;
  int hold = -1;
  Bytes heard;
  const Prepare read_pipe = [&](const Scratch &s, runklimp::Start &) {
    hold = ::open(s.path("pipe").c_str(), O_RDWR);
    const int in = ::open(s.path("pipe").c_str(), O_RDONLY);
    if (hold < 0 || in < 0) return std::string("cannot open the named pipe: ") + std::strerror(errno);
    reader = std::thread([&heard, in] {
      unsigned char buf[65536];
      ssize_t got;
      while ((got = ::read(in, buf, sizeof buf)) > 0) heard.insert(heard.end(), buf, buf + got);
      ::close(in);
    });
    return std::string();
  };
  auto heard_all = [&] {
    if (hold >= 0) ::close(hold);
    hold = -1;
    if (reader.joinable()) reader.join();
  };
  const Prepare none = [](const Scratch &, runklimp::Start &) { return std::string(); };
  const Prepare old_file = [](const Scratch &s, runklimp::Start &) {
    return s.write("old.wav", {1, 2, 3}) ? "" : "cannot write old.wav";
  };
  const std::string STDOUT = ": cannot write: it is standard output, where the messages go\n";
  const Row rows[] = {
      {"a device node", {"in.tap", "null"}, {{"null", Kind::null_device}}, none, 0, "", "", nullptr},
      {"a device node that is full", {"in.tap", "full"}, {{"full", Kind::full_device}}, none, 3,
       "klimp-wav: full: cannot write: No space left on device\n", "", nullptr},
      {"a device node, decoding", {"--decode", "in.wav", "null"}, {{"null", Kind::null_device}}, none, 0, "", "",
       nullptr},
      {"a named pipe", {"in.tap", "pipe"}, {{"pipe", Kind::fifo}}, read_pipe, 0, "", "(pipe)", &sound},
      {"a named pipe, decoding", {"--decode", "in.wav", "pipe"}, {{"pipe", Kind::fifo}}, read_pipe, 0, "", "(pipe)",
       &back},
      {"a link to a file", {"in.tap", "link.wav"}, {{"link.wav", Kind::link, "old.wav"}}, old_file, 0, "", "old.wav",
       &sound},
      {"a link to a name still free", {"--decode", "in.wav", "link.tap"}, {{"link.tap", Kind::link, "new.tap"}}, none,
       0, "", "new.tap", &back},
      {"a link to standard output", {"in.tap", "out.wav"}, {{"out.wav", Kind::link, "/proc/self/fd/1"}}, none, 3,
       "klimp-wav: out.wav" + STDOUT, "", nullptr},
      // The process's own link to its standard output, which no faulty
      // build can replace (the system's /dev/stdout it could).
      {"standard output by name", {"--decode", "in.wav", "/proc/self/fd/1"}, {}, none, 3,
       "klimp-wav: /proc/self/fd/1" + STDOUT, "", nullptr},
      {"standard output into the output", {"in.tap", "out.wav"}, {},
       [](const Scratch &, runklimp::Start &start) {
         start.stdout_file = "out.wav";
         return std::string();
       },
       3, "klimp-wav: out.wav" + STDOUT, "", nullptr},
      {"standard output closed", {"in.tap", "out.wav"}, {},
       [](const Scratch &, runklimp::Start &start) {
         start.std_closed = true;
         return std::string();
       },
       0, "", "out.wav", &sound},
      {"standard input, output and error closed", {"--decode", "in.wav", "out.tap"}, {},
       [](const Scratch &, runklimp::Start &start) {
         start.std_closed = true;
         start.closed = {2};
         return std::string();
       },
       0, "", "out.tap", &back},
      {"a name of 254 bytes", {"in.tap", long_name}, {}, none, 0, "", long_name, &sound},
      {"a file in a read-only folder", {"in.tap", "ro/out.wav"}, {{"ro", Kind::folder}},
       [](const Scratch &s, runklimp::Start &start) {
         s.write("ro/out.wav", {1, 2, 3});
         // Root writes into any folder: the run is another user's then.
         if (is_root()) {
           start.as_user = 65534;
           ::chmod(s.dir().c_str(), 0755);
           if (::chown(s.path("ro").c_str(), 65534, 65534) != 0 || ::chown(s.path("ro/out.wav").c_str(), 65534, 65534) != 0)
             return std::string("chown: ") + std::strerror(errno);
         }
         ::chmod(s.path("ro").c_str(), 0555);
         return std::string();
       },
       0, "", "ro/out.wav", &sound},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    if (scratchentries::needs_root(row.entries) && !is_root()) {
      std::printf("[ skipped  ] %s: device nodes need root\n", row.what);
      continue;
    }
    Scratch s;
    ASSERT_TRUE(s.write("in.tap", tap));
    ASSERT_TRUE(s.write("in.wav", wav));
    for (const scratchentries::Entry &e : row.entries) ASSERT_TRUE(scratchentries::make(s, e)) << e.name;
    runklimp::Start start;
    const std::string skip = row.prepare(s, start);
    if (!skip.empty()) {
      std::printf("[ skipped  ] %s: %s\n", row.what, skip.c_str());
      continue;
    }
    const runklimp::Run r = s.run(KLIMP_WAV_BIN, {row.args, {}, start});
    heard_all();
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    EXPECT_EQ(r.err, row.err);
    for (const scratchentries::Entry &e : row.entries)
      EXPECT_TRUE(scratchentries::still_there(s, e)) << e.name << " is not what it was";
    if (row.written == "(pipe)") {
      EXPECT_TRUE(heard == *row.bytes) << "the pipe did not carry what a file gets";
    } else if (!row.written.empty()) {
      EXPECT_TRUE(is_regular(s, row.written)) << row.written;
      EXPECT_TRUE(s.read(row.written) == *row.bytes) << row.written << " is not what a plain run writes";
    }
    heard.clear();
    ::chmod(s.path("ro").c_str(), 0755);
    EXPECT_EQ(s.read("in.tap"), tap);
    // No temporary file left anywhere.
    for (const auto &e : std::filesystem::recursive_directory_iterator(s.dir()))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

}  // namespace
