// klimp-wav: the sound an Oric's tape input expects, from a TAP file; and
// TAP files again from recordings of tapes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "guard/output_file.h"
#include "guard/output_guard.h"
#include "klimp_version.h"
#include "tap/records.h"
#include "tape/decoder.h"
#include "tape/synth.h"
#include "tape/timing.h"
#include "wav/decode_text.h"
#include "wav/exit_status.h"
#include "wav/sound_file.h"
#include "wav/tap_input.h"

namespace {

namespace exit_status = wav::exit_status;

constexpr int DEFAULT_RATE = 44100;

const char HELP[] =
    "Usage: klimp-wav [--slow] [--rate HZ] INPUT.tap OUTPUT.wav\n"
    "       klimp-wav --decode [--channel C] [--keep-damaged] INPUT.wav OUTPUT.tap\n"
    "       klimp-wav --help | --version\n"
    "\n"
    "Writes the sound an Oric's tape input expects for every record of a TAP\n"
    "file (16-bit mono WAV), or reads a recording of a tape back into a TAP file.\n"
    "\n"
    "  --slow          the slow speed (default: the fast one)\n"
    "  --rate HZ       sample rate, 8000 to 96000 (default 44100)\n"
    "  --decode        read a recording (WAV of any kind, FLAC, ...); the speed\n"
    "                  is found by itself, and of several channels the one that\n"
    "                  decodes best is kept\n"
    "  --channel C     with --decode: read channel C (left, right, or a number\n"
    "                  from 1)\n"
    "  --keep-damaged  with --decode: keep records with faults as decoded\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "Exit status: 0 all well; 1 a record was damaged or left out (--decode);\n"
    "2 bad command line, an input that cannot be read, no record or no tape\n"
    "signal found; 3 the output cannot be written; 128+N stopped by signal N.\n"
    "Nothing is left behind when the output is not written.\n";

// One line on standard error: the program, the file and the reason. File
// names and arguments in it are the user's bytes.
int fail(const std::string &text, int status = exit_status::failed) {
  std::fprintf(stderr, "klimp-wav: %s\n", tap::printable_name(text).c_str());
  return status;
}

int cannot_write(const std::string &out, const std::string &why) {
  return fail(out + ": cannot write: " + why, exit_status::unwritable);
}

// TAP files keep the first tap::NAME_KEPT bytes of a name.
std::string name_cut_note() {
  const std::string kept = std::to_string(tap::NAME_KEPT);
  return "; its name is longer than " + kept + " bytes, cut to " + kept;
}

bool same_file(const std::string &a, const std::string &b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ---- TAP to sound ----

int encode(const std::string &in, const std::string &out, tape::Speed speed, int rate) {
  std::FILE *f = std::fopen(in.c_str(), "rb");
  if (f == nullptr) return fail(in + ": cannot open: " + std::strerror(errno));
  struct FileCloser {
    std::FILE *f;
    ~FileCloser() { std::fclose(f); }
  } closer{f};
  struct stat st {};
  if (::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) return fail(in + ": cannot open: " + std::strerror(EISDIR));

  // Every record is checked before a sample is written, and the length of
  // the sound is known from the first byte on (a pipe gets its header so).
  long long units = tape::END_SILENCE_UNITS;
  std::string why = wav::read_tap(f, [&](const tape::Record &r, bool) {
    units += tape::SILENCE_UNITS + tape::record_units(r, speed);
  });
  if (!why.empty()) return fail(in + ": " + why);
  if (same_file(in, out)) return fail(out + ": is the input file");
  if (!S_ISREG(st.st_mode)) return fail(in + ": cannot read it twice (a TAP file is read once to check it)");
  std::rewind(f);
  const long long frames = (units * rate + tape::UNITS_PER_SECOND - 1) / tape::UNITS_PER_SECOND;

  guard::OutputFile file(out);
  if (!file.error().empty()) return cannot_write(out, file.error());
  wav::SoundOut sound;
  why = sound.open(file.fd(), rate, file.way() == guard::OutputFile::Way::stream, frames);
  if (!why.empty()) return cannot_write(out, why);
  tape::Synth synth(rate, speed, [&](const float *s, std::size_t n) { sound.write(s, n); });

  int count = 0;
  // A failed write ends the run at once: no more sound is made for it.
  why = wav::read_tap(
      f,
      [&](const tape::Record &r, bool name_cut) {
        synth.record(r);
        if (!sound.error().empty()) return;
        std::printf("record %d %s: %s, %s%s\n", ++count, tap::quoted_name(r.name).c_str(), wav::addresses(r).c_str(),
                    tape::duration_text(tape::seconds(tape::record_units(r, speed))).c_str(),
                    name_cut ? name_cut_note().c_str() : "");
      },
      [&] { return !sound.error().empty(); });
  if (!sound.error().empty()) return cannot_write(out, sound.error());
  if (!why.empty()) return fail(in + ": " + why);
  synth.finish();
  why = sound.close();
  if (why.empty()) why = file.commit();
  if (!why.empty()) return cannot_write(out, why);
  std::printf("%d record%s, %s at %s speed (%d Hz, 16-bit mono): %s\n", count, count == 1 ? "" : "s",
              tape::duration_text(tape::seconds(synth.units())).c_str(), wav::speed_name(speed), rate, tap::printable_name(out).c_str());
  return exit_status::all_well;
}

// ---- sound to TAP ----

struct DecodeRun {
  std::FILE *tap = nullptr;
  std::string out;
  bool keep = false;
  int found = 0, clean = 0, damaged = 0, written = 0;
  bool write_failed = false;
  int write_errno = 0;

  void record(const tape::Decoded &d) {
    ++found;
    if (d.damaged()) ++damaged;
    else ++clean;
    wav::Judged j = wav::judge(found, d, keep);
    std::string line = j.line;
    const bool write = j.write;
    const tape::Record &r = j.record;
    if (write && r.name.size() > static_cast<std::size_t>(tap::NAME_KEPT))
      line += name_cut_note() + " in " + tap::printable_name(out);
    std::printf("%s\n", line.c_str());
    for (const std::string &f : wav::fault_lines(d)) std::printf("%s\n", f.c_str());
    if (write) {
      const std::vector<std::uint8_t> bytes = wav::tap_bytes(r);
      if (!write_failed && std::fwrite(bytes.data(), 1, bytes.size(), tap) != bytes.size()) {
        write_failed = true;
        write_errno = errno;
      }
      ++written;
    }
  }
};

// The channel asked for: 0 for none (the one that decodes best), else its
// number from 1.
struct ChannelChoice {
  int number = 0;
  std::string text;  // as given
};

using wav::Heard;

// Reads the whole sound and hands each decoder its channel, the first of
// them channel `first` (from 0), until the end, a read error or `stop`.
template <class Sample>
void hear(wav::SoundIn &sound, const std::vector<std::unique_ptr<tape::Decoder>> &decoders, int first,
          const bool &stop) {
  const std::size_t channels = static_cast<std::size_t>(sound.channels());
  const std::size_t block = sound.block_frames();
  std::vector<Sample> frames(block * channels);
  std::vector<Sample> samples(channels == 1 ? 0 : block);
  std::size_t got;
  while (!stop && (got = sound.read(frames.data(), block)) > 0) {
    // A mono file's frames are its samples: heard where they were read.
    if (channels == 1) {
      decoders[0]->feed(frames.data(), got);
      continue;
    }
    for (std::size_t c = 0; c < decoders.size(); ++c) {
      const std::size_t from = static_cast<std::size_t>(first) + c;
      for (std::size_t i = 0; i < got; ++i) samples[i] = frames[i * channels + from];
      decoders[c]->feed(samples.data(), got);
    }
  }
}

int decode(const std::string &in, const std::string &out, bool keep, const ChannelChoice &asked) {
  wav::SoundIn sound;
  std::string why = sound.open(in);
  if (!why.empty()) return fail(in + ": " + why);
  if (sound.rate() < tape::Decoder::MIN_RATE)
    return fail(in + ": its sample rate (" + std::to_string(sound.rate()) + " Hz) is below " +
                std::to_string(tape::Decoder::MIN_RATE) + " Hz, too low for the tape's waves");
  const int channels = sound.channels();
  if (asked.number > channels)
    return fail(in + ": --channel " + asked.text + ": it has " + std::to_string(channels) + " channel" +
                (channels == 1 ? "" : "s"));
  if (same_file(in, out)) return fail(out + ": is the input file");
  guard::OutputFile file(out);
  if (!file.error().empty()) return cannot_write(out, file.error());
  const int fd = ::dup(file.fd());
  std::FILE *tap = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (tap == nullptr) {
    if (fd >= 0) ::close(fd);
    return cannot_write(out, std::strerror(errno));
  }
  DecodeRun run;
  run.tap = tap;
  run.out = out;
  run.keep = keep;

  // Every channel is heard in the same pass, each by a decoder of its own,
  // so that the input is read once (a pipe reads as a file does); with one
  // channel to hear, its records are written as they come.
  const bool one = channels == 1 || asked.number > 0;
  const int first = asked.number > 0 ? asked.number - 1 : 0;
  if (asked.number > 0) std::printf("%s, as asked\n", wav::channel_name(asked.number, channels).c_str());
  std::vector<Heard> heard(one ? 1 : static_cast<std::size_t>(channels));
  std::vector<std::unique_ptr<tape::Decoder>> decoders;
  for (std::size_t c = 0; c < heard.size(); ++c) {
    Heard &h = heard[c];
    if (one) {
      decoders.push_back(std::make_unique<tape::Decoder>(sound.rate(), [&](const tape::Decoded &d) { run.record(d); }));
    } else {
      decoders.push_back(std::make_unique<tape::Decoder>(sound.rate(), [&h](const tape::Decoded &d) {
        h.records.push_back(d);
        h.clean += d.damaged() ? 0 : 1;
        h.faults += d.fault_count;
      }));
    }
  }
  // 16-bit samples go to the decoder as they are stored, which hears them
  // as the floats libsndfile would have made of them.
  if (sound.pcm16()) hear<std::int16_t>(sound, decoders, first, run.write_failed);
  else hear<float>(sound, decoders, first, run.write_failed);
  if (sound.error().empty() && !run.write_failed)
    for (auto &d : decoders) d->finish();
  if (!one && sound.error().empty()) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < heard.size(); ++c)
      if (heard[c].better_than(heard[best])) best = c;
    if (!heard[best].records.empty())
      std::printf("%s, the one that decodes best\n", wav::channel_name(static_cast<int>(best) + 1, channels).c_str());
    for (const tape::Decoded &d : heard[best].records) {
      run.record(d);
      if (run.write_failed) break;
    }
  }
  const bool closed = std::fclose(tap) == 0;
  if (!sound.error().empty()) return fail(in + ": " + sound.error());
  if (run.write_failed) return cannot_write(out, std::strerror(run.write_errno));
  if (!closed) return cannot_write(out, std::strerror(errno));
  if (run.found == 0) return fail(in + ": no Oric tape signal found");
  std::string summary = std::to_string(run.found) + " record" + (run.found == 1 ? "" : "s") + ": " +
                        std::to_string(run.clean) + " clean, " + std::to_string(run.damaged) + " damaged";
  if (run.written == 0) {
    file.discard();
    std::printf("%s; %s not written: no record came through whole%s\n", summary.c_str(), tap::printable_name(out).c_str(),
                keep ? "" : " (--keep-damaged keeps the damaged ones)");
    return exit_status::damaged;
  }
  why = file.commit();
  if (!why.empty()) return cannot_write(out, why);
  std::printf("%s; %d written to %s\n", summary.c_str(), run.written, tap::printable_name(out).c_str());
  return run.written == run.found && run.damaged == 0 ? exit_status::all_well : exit_status::damaged;
}

// left, right, or a number from 1.
bool parse_channel(const std::string &text, int &number) {
  if (text == "left") number = 1;
  else if (text == "right") number = 2;
  else if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  else number = std::stoi(text);
  return number >= 1;
}

// ---- command line ----

bool parse_rate(const std::string &text, int &rate) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  rate = std::stoi(text);
  return rate >= tape::Synth::MIN_RATE && rate <= tape::Synth::MAX_RATE;
}

}  // namespace

int main(int argc, char **argv) {
  // Before any file is opened: no output may become standard output.
  if (!guard::hold_standard_descriptors()) return exit_status::failed;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Sound or a TAP file written past the file-size limit then fails
  // (EFBIG) and is reported and removed as any failed write, instead of the
  // signal ending the run with its temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // The stop signals take away the output being written.
  guard::install_signal_handlers();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, "%s", HELP);
    return exit_status::failed;
  }
  bool decode_mode = false, slow = false, keep = false, rate_given = false;
  int rate = DEFAULT_RATE;
  ChannelChoice channel;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--help" || a == "-h") {
      std::printf("%s", HELP);
      return exit_status::all_well;
    } else if (a == "--version") {
      std::printf("klimp-wav %s (%s)\n", KLIMP_VERSION_TEXT, KLIMP_VERSION_DATE);
      return exit_status::all_well;
    } else if (a == "--decode") {
      decode_mode = true;
    } else if (a == "--slow") {
      slow = true;
    } else if (a == "--keep-damaged") {
      keep = true;
    } else if (a == "--rate") {
      if (i + 1 == args.size()) return fail("--rate needs a sample rate in Hz (8000 to 96000)");
      if (!parse_rate(args[++i], rate))
        return fail("--rate " + args[i] + ": the sample rate must be a whole number of Hz from 8000 to 96000");
      rate_given = true;
    } else if (a == "--channel") {
      if (i + 1 == args.size()) return fail("--channel needs a channel: left, right, or a number from 1");
      channel.text = args[++i];
      if (!parse_channel(channel.text, channel.number))
        return fail("--channel " + channel.text + ": the channel must be left, right, or a number from 1");
    } else if (a.size() > 1 && a[0] == '-') {
      return fail("unknown option " + a + " (klimp-wav --help lists them)");
    } else {
      files.push_back(a);
    }
  }
  if (decode_mode && (slow || rate_given))
    return fail(std::string(slow ? "--slow" : "--rate") + " is for writing sound; --decode finds speed and rate itself");
  if (!decode_mode && keep) return fail("--keep-damaged goes with --decode");
  if (!decode_mode && channel.number > 0) return fail("--channel goes with --decode");
  if (files.size() != 2)
    return fail(std::string("two files are needed, ") + (decode_mode ? "INPUT.wav OUTPUT.tap" : "INPUT.tap OUTPUT.wav") +
                ", not " + std::to_string(files.size()) + " (klimp-wav --help)");
  if (decode_mode) return decode(files[0], files[1], keep, channel);
  return encode(files[0], files[1], slow ? tape::Speed::slow : tape::Speed::fast, rate);
}
