// The decoder against damaged recordings: klimp-tape-damage TAPFILE
//
// Makes the sound of the TAP file's records (klimp-wav's at the fast speed,
// its slow speed for the first two records with the second cut to 800
// bytes, and castool's when `castool` is on the PATH, both as castool
// writes it at 4800 Hz and held at 48 kHz), damages each recording in one
// way at a time (tools/impair.h) and decodes it. Damage that strikes at one
// place strikes once in every record, at a seeded random position, and is
// tried --reps times (default 40); damage to the whole sound is tried once.
// For every kind of damage it prints how many records came back clean and
// right, were reported damaged (and of those, how many were in fact
// intact: false alarms), were lost, and the two figures that must be 0:
// records reported clean that are wrong, and wrong bytes of damaged
// records that no fault points at (what --keep-damaged would keep
// unflagged). Nothing here is a pass/fail test; the exit status is 1 when
// a wrong record was reported clean. Each recording that gave a wrong
// record or unflagged bytes is named below the table; with
// DUMP_CASE="SOUND,DAMAGE,REPETITION" as named there, that damaged sound is
// written to dump.wav (32-bit float) for a closer look. With --breakdown it
// also counts the false alarms by where their first fault lies (header,
// name, first data byte, data, last data byte) and the kinds of fault
// reported, for each damage and sound. Last comes the table of
// docs/recordings.md, each damage over all the sounds.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tape/decoder.h"
#include "tape/synth.h"
#include "tools/impair.h"
#include "tools/rng.h"
#include "wav/tap_input.h"

namespace {

using tape::Decoded;
using tape::Record;
using impair::Samples;

struct Source {
  std::string name;
  int rate;
  Samples samples;
  std::vector<Record> records;
  std::vector<double> starts;  // each record's lead-in, seconds, as the clean sound decodes
};

std::vector<Decoded> decode(const Samples &s, int rate) {
  std::vector<Decoded> out;
  tape::Decoder d(rate, [&](const Decoded &r) { out.push_back(r); });
  const std::size_t block = 65536;
  for (std::size_t i = 0; i < s.size(); i += block) d.feed(s.data() + i, std::min(block, s.size() - i));
  d.finish();
  return out;
}

Samples synth(const std::vector<Record> &records, tape::Speed speed, int rate) {
  Samples s;
  tape::Synth synth(rate, speed, [&](const float *p, std::size_t n) { s.insert(s.end(), p, p + n); });
  for (const Record &r : records) synth.record(r);
  synth.finish();
  return s;
}

bool castool_sound(const std::vector<Record> &records, Samples &out) {
  if (std::system("command -v castool >/dev/null 2>&1") != 0) return false;
  std::string folder = (std::filesystem::temp_directory_path() / "klimp-damage-XXXXXX").string();
  char *dir = ::mkdtemp(folder.data());
  if (dir == nullptr) return false;
  const std::string tap = std::string(dir) + "/in.tap", wav = std::string(dir) + "/out.wav";
  std::FILE *f = std::fopen(tap.c_str(), "wb");
  if (f == nullptr) return false;
  for (const Record &r : records) {
    const std::vector<std::uint8_t> b = wav::tap_bytes(r);
    std::fwrite(b.data(), 1, b.size(), f);
  }
  std::fclose(f);
  bool ok = std::system(("castool convert oric '" + tap + "' '" + wav + "' >/dev/null 2>&1").c_str()) == 0;
  if (ok) {
    SF_INFO info{};
    SNDFILE *sf = sf_open(wav.c_str(), SFM_READ, &info);
    ok = sf != nullptr && info.channels == 1 && info.samplerate == 4800;
    if (ok) {
      out.assign(static_cast<std::size_t>(info.frames), 0.0f);
      ok = sf_readf_float(sf, out.data(), info.frames) == info.frames;
    }
    if (sf != nullptr) sf_close(sf);
  }
  std::remove(tap.c_str());
  std::remove(wav.c_str());
  ::rmdir(dir);
  return ok;
}

// Damage at one place in a recording, at sample `at`.
using Local = std::function<void(Samples &, int rate, std::size_t at, std::uint64_t seed)>;
// Damage to the whole recording.
using Whole = std::function<void(Samples &, int rate)>;

struct Kind {
  std::string name;
  Local local;
  Whole whole;
};

std::size_t ms(int rate, double m) { return static_cast<std::size_t>(std::lround(rate * m / 1000)); }

std::vector<Kind> kinds() {
  std::vector<Kind> k;
  auto local = [&](std::string name, Local f) { k.push_back({std::move(name), std::move(f), {}}); };
  auto whole = [&](std::string name, Whole f) { k.push_back({std::move(name), {}, std::move(f)}); };
  for (double d : {0.3, 0.5, 1.0})
    local("dropout " + std::to_string(d).substr(0, 3) + " ms",
          [d](Samples &s, int rate, std::size_t at, std::uint64_t) { impair::dropout(s, at, std::max<std::size_t>(1, ms(rate, d))); });
  local("noise burst 1 ms", [](Samples &s, int rate, std::size_t at, std::uint64_t seed) {
    impair::burst(s, at, std::max<std::size_t>(1, ms(rate, 1)), 0.8f, seed);
  });
  for (int db : {-6, -12, -20})
    local("level step " + std::to_string(db) + " dB for 2 s", [db](Samples &s, int rate, std::size_t at, std::uint64_t) {
      impair::level_step(s, at, static_cast<std::size_t>(2 * rate), static_cast<float>(std::pow(10.0, db / 20.0)));
    });
  local("polarity flip", [](Samples &s, int, std::size_t at, std::uint64_t) { impair::polarity_flip(s, at); });
  local("NaN sample", [](Samples &s, int, std::size_t at, std::uint64_t) { impair::not_finite(s, at, false); });
  local("infinite sample", [](Samples &s, int, std::size_t at, std::uint64_t) { impair::not_finite(s, at, true); });
  for (int hz : {300, 500, 700, 800, 850, 900, 950})
    whole("high-pass 2-pole " + std::to_string(hz) + " Hz", [hz](Samples &s, int rate) { impair::high_pass(s, rate, hz, 2); });
  for (int hz : {200, 350, 450, 550})
    whole("high-pass 4-pole " + std::to_string(hz) + " Hz", [hz](Samples &s, int rate) { impair::high_pass(s, rate, hz, 4); });
  for (int db : {-40, -60, -70, -80, -85, -90, -100})
    whole("level " + std::to_string(db) + " dB",
          [db](Samples &s, int) { impair::gain(s, static_cast<float>(std::pow(10.0, db / 20.0))); });
  return k;
}

// Where a record's first fault lies, and the kinds of its faults, as text.
std::string alarm_key(const Decoded &d) {
  static const char *const kinds[] = {"parity", "framing", "broken", "cut short", "long name", "bad addresses",
                                      "dropout", "wave"};
  std::string where;
  const tape::Fault &f = d.faults.front();
  if (f.part == tape::Part::header) where = "header";
  else if (f.part == tape::Part::name) where = "name";
  else if (f.index == 0) where = "first data byte";
  else if (f.index + 1 >= static_cast<long long>(d.record.data.size())) where = "last data byte";
  else where = "data";
  bool seen[std::size(kinds)] = {};
  for (const tape::Fault &g : d.faults) seen[static_cast<std::size_t>(g.kind)] = true;
  std::string what;
  for (std::size_t k = 0; k < std::size(kinds); ++k)
    if (seen[k]) what += (what.empty() ? "" : "+") + std::string(kinds[k]);
  return where + ": " + what;
}

struct Tally {
  long long recordings = 0, records = 0, right = 0, damaged = 0, intact = 0, lost = 0, wrong_clean = 0,
            unflagged_bytes = 0;
  std::map<std::string, long long> alarms;  // false alarms by alarm_key
  void add(const Tally &t) {
    for (const auto &[key, n] : t.alarms) alarms[key] += n;
    recordings += t.recordings;
    records += t.records;
    right += t.right;
    damaged += t.damaged;
    intact += t.intact;
    lost += t.lost;
    wrong_clean += t.wrong_clean;
    unflagged_bytes += t.unflagged_bytes;
  }
};

// Wrong data bytes of a damaged record that no fault accounts for.
long long unflagged(const Decoded &d, const Record &truth) {
  if (!d.whole_head || d.record.header != truth.header) return 0;  // never written
  std::vector<bool> flagged(truth.data.size() + 1, false);
  for (const tape::Fault &f : d.faults) {
    if (f.part != tape::Part::data) continue;
    const std::size_t i = static_cast<std::size_t>(std::clamp<long long>(f.index, 0, static_cast<long long>(truth.data.size())));
    if (f.kind == tape::Fault::Kind::cut_short) std::fill(flagged.begin() + static_cast<std::ptrdiff_t>(i), flagged.end(), true);
    else flagged[i] = true;
  }
  long long wrong = 0, wrong_unflagged = 0;
  for (std::size_t i = 0; i < truth.data.size(); ++i) {
    const bool right = i < d.record.data.size() && d.record.data[i] == truth.data[i];
    if (right) continue;
    ++wrong;
    if (!flagged[i]) ++wrong_unflagged;
  }
  // Faults beyond the kept ones are counted, not placed.
  if (d.fault_count > static_cast<long long>(d.faults.size()))
    return std::max(0LL, wrong - d.fault_count);
  return wrong_unflagged;
}

Tally judge(const Source &src, const std::vector<Decoded> &got, std::string &note) {
  Tally t;
  t.recordings = 1;
  t.records = static_cast<long long>(src.records.size());
  std::vector<bool> found(src.records.size(), false);
  for (const Decoded &d : got) {
    // The record whose clean lead-in is the last to start before this one
    // was found (damage in a lead-in moves where it is found).
    std::size_t best = 0;
    bool any = false;
    for (std::size_t i = 0; i < src.starts.size(); ++i)
      if (src.starts[i] <= d.seconds + 0.5) best = i, any = true;
    if (!any) {
      if (!d.damaged()) {
        ++t.wrong_clean;
        note = "a clean record that is none of the recording's";
      }
      continue;
    }
    const Record &truth = src.records[best];
    if (found[best]) continue;
    found[best] = true;
    const bool same = d.record == truth;
    if (!d.damaged()) {
      if (same) ++t.right;
      else {
        ++t.wrong_clean;
        std::size_t i = 0;
        while (i < truth.data.size() && i < d.record.data.size() && truth.data[i] == d.record.data[i]) ++i;
        char text[160];
        std::snprintf(text, sizeof text, "record %zu reported clean, first wrong data byte %zu", best + 1, i);
        note = text;
      }
    } else {
      ++t.damaged;
      if (same) {
        ++t.intact;
        ++t.alarms[alarm_key(d)];
      }
      const long long u = unflagged(d, truth);
      t.unflagged_bytes += u;
      if (u > 0 && note.empty()) note = "record " + std::to_string(best + 1) + ": " + std::to_string(u) + " wrong bytes no fault points at";
    }
  }
  for (bool f : found)
    if (!f) ++t.lost;
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  int reps = 40;
  unsigned threads = 6;
  bool breakdown = false;
  std::string tap_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--reps" && i + 1 < argc) reps = std::atoi(argv[++i]);
    else if (a == "--threads" && i + 1 < argc) threads = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (a == "--breakdown") breakdown = true;
    else tap_path = a;
  }
  if (tap_path.empty() || reps < 1 || threads < 1) {
    std::fprintf(stderr, "usage: klimp-tape-damage [--reps N] [--threads N] [--breakdown] TAPFILE\n");
    return 2;
  }
  std::vector<Record> records;
  std::FILE *f = std::fopen(tap_path.c_str(), "rb");
  const std::string why = f == nullptr ? "cannot open" : wav::read_tap(f, [&](const Record &r, bool) { records.push_back(r); });
  if (f != nullptr) std::fclose(f);
  if (!why.empty() || records.empty()) {
    std::fprintf(stderr, "klimp-tape-damage: %s: %s\n", tap_path.c_str(), why.empty() ? "no record" : why.c_str());
    return 2;
  }

  std::vector<Source> sources;
  sources.push_back({"klimp-wav fast 44100 Hz", 44100, synth(records, tape::Speed::fast, 44100), records, {}});
  {
    std::vector<Record> few(records.begin(), records.begin() + std::min<std::size_t>(2, records.size()));
    if (few.size() == 2 && few[1].data.size() > 800) {
      few[1].data.resize(800);
      const int end = few[1].start() + 799;
      few[1].header[4] = static_cast<std::uint8_t>(end >> 8);
      few[1].header[5] = static_cast<std::uint8_t>(end & 0xFF);
    }
    sources.push_back({"klimp-wav slow 44100 Hz", 44100, synth(few, tape::Speed::slow, 44100), few, {}});
  }
  Samples cast;
  if (castool_sound(records, cast)) {
    sources.push_back({"castool held at 48000 Hz", 48000, impair::hold(cast, 10), records, {}});
    sources.push_back({"castool 4800 Hz", 4800, std::move(cast), records, {}});
  } else {
    std::printf("castool not found (Debian package mame-tools): its sound is left out\n");
  }
  for (Source &s : sources) {
    for (const Decoded &d : decode(s.samples, s.rate)) s.starts.push_back(d.seconds);
    if (s.starts.size() != s.records.size()) {
      std::fprintf(stderr, "klimp-tape-damage: %s: the clean sound gives %zu records, not %zu\n", s.name.c_str(),
                   s.starts.size(), s.records.size());
      return 1;
    }
  }

  const std::vector<Kind> ks = kinds();
  struct Job {
    std::size_t kind, source;
    int rep;
  };
  std::vector<Job> jobs;
  for (std::size_t k = 0; k < ks.size(); ++k)
    for (std::size_t s = 0; s < sources.size(); ++s)
      for (int r = 0; r < (ks[k].local ? reps : 1); ++r) jobs.push_back({k, s, r});

  std::map<std::pair<std::size_t, std::size_t>, Tally> tallies;
  std::vector<std::string> notes;
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t j; (j = next++) < jobs.size();) {
      const Job &job = jobs[j];
      const Source &src = sources[job.source];
      const Kind &kind = ks[job.kind];
      Samples s = src.samples;
      const std::uint64_t seed = 1000003ull * job.kind + 7919ull * job.source + static_cast<std::uint64_t>(job.rep);
      if (kind.local) {
        seeded::Rng rng(seed);
        for (std::size_t i = 0; i < src.starts.size(); ++i) {
          const double from = src.starts[i];
          const double to = i + 1 < src.starts.size() ? src.starts[i + 1] - 1.0 : static_cast<double>(s.size()) / src.rate;
          const double at = from + (to - from) * (0.1 + 0.88 * rng.below(1 << 20) / double(1 << 20));
          kind.local(s, src.rate, static_cast<std::size_t>(at * src.rate), seed * 31 + i);
        }
      } else {
        kind.whole(s, src.rate);
      }
      std::string note;
      const Tally t = judge(src, decode(s, src.rate), note);
      if (const char *dump = std::getenv("DUMP_CASE"); dump != nullptr && !note.empty() &&
          std::string(dump) == src.name + "," + kind.name + "," + std::to_string(job.rep)) {
        SF_INFO info{};
        info.samplerate = src.rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE *out = sf_open("dump.wav", SFM_WRITE, &info);
        sf_writef_float(out, s.data(), static_cast<sf_count_t>(s.size()));
        sf_close(out);
      }
      std::lock_guard<std::mutex> g(lock);
      tallies[{job.kind, job.source}].add(t);
      if (!note.empty())
        notes.push_back(src.name + ", " + kind.name + ", repetition " + std::to_string(job.rep) + ": " + note);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);
  for (std::thread &t : pool) t.join();

  Tally all;
  std::printf("%-26s %-25s %6s %7s %6s %7s %6s %5s %11s %9s\n", "damage", "sound", "sounds", "records", "right",
              "damaged", "intact", "lost", "wrong-clean", "unflagged");
  for (std::size_t k = 0; k < ks.size(); ++k) {
    for (std::size_t s = 0; s < sources.size(); ++s) {
      const Tally &t = tallies[{k, s}];
      all.add(t);
      std::printf("%-26s %-25s %6lld %7lld %6lld %7lld %6lld %5lld %11lld %9lld\n", ks[k].name.c_str(),
                  sources[s].name.c_str(), t.recordings, t.records, t.right, t.damaged, t.intact, t.lost,
                  t.wrong_clean, t.unflagged_bytes);
    }
  }
  std::printf("%-26s %-25s %6lld %7lld %6lld %7lld %6lld %5lld %11lld %9lld\n", "all", "", all.recordings,
              all.records, all.right, all.damaged, all.intact, all.lost, all.wrong_clean, all.unflagged_bytes);
  std::printf("right: clean and exact; intact: reported damaged but exact (false alarms); unflagged: wrong bytes\n"
              "of damaged records no fault points at. wrong-clean and unflagged must be 0.\n");
  for (const std::string &n : notes) std::printf("  %s\n", n.c_str());
  // The table of docs/recordings.md: each damage over all the sounds.
  std::printf("\n| damage | sounds | records | clean and right | reported damaged | of these intact (false alarms) | lost "
              "| wrong but clean | wrong bytes no fault points at |\n|---|---|---|---|---|---|---|---|---|\n");
  auto row = [](const std::string &name, const Tally &t, bool bold) {
    std::printf("| %s | %lld | %lld | %lld | %lld | %lld (%lld %%) | %lld | %s%lld%s | %s%lld%s |\n", name.c_str(),
                t.recordings, t.records, t.right, t.damaged, t.intact,
                t.damaged == 0 ? 0LL : (100 * t.intact + t.damaged / 2) / t.damaged, t.lost, bold ? "**" : "",
                t.wrong_clean, bold ? "**" : "", bold ? "**" : "", t.unflagged_bytes, bold ? "**" : "");
  };
  for (std::size_t k = 0; k < ks.size(); ++k) {
    Tally t;
    for (std::size_t s = 0; s < sources.size(); ++s) t.add(tallies[{k, s}]);
    row(ks[k].name, t, false);
  }
  row("all", all, true);
  if (breakdown) {
    std::printf("\nfalse alarms by where the first fault lies and the faults reported:\n");
    for (std::size_t k = 0; k < ks.size(); ++k)
      for (std::size_t s = 0; s < sources.size(); ++s)
        for (const auto &[key, n] : tallies[{k, s}].alarms)
          std::printf("%-26s %-25s %5lld  %s\n", ks[k].name.c_str(), sources[s].name.c_str(), n, key.c_str());
  }
  return all.wrong_clean == 0 ? 0 : 1;
}
