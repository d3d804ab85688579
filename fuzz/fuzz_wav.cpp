// libFuzzer target for klimp-wav's parsers of outside input. The first
// byte chooses what the rest is:
//   0  a TAP file: every record the reader accepts goes through sound and
//      back, and must come out exactly as read;
//   1  16-bit little-endian samples (what libsndfile hands over), at a rate
//      from the next byte, heard also as 16-bit samples: the same records;
//   2  a square wave: each byte the length of a half wave (1 to 32
//      samples), so that lead-ins and records are within the fuzzer's reach;
//      a byte whose top three bits are all set puts a NaN, and 110 an
//      infinite sample, before its half wave (a float file may hold them).
// Samples are decoded twice, in one block and in blocks of sizes taken from
// the input: both must give the same records, and every record must keep
// the decoder's promises. Any mismatch aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "tap/records.h"
#include "tape/decoder.h"
#include "tape/synth.h"
#include "wav/tap_input.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "klimp-wav check failed: %s\n", what);
    std::abort();
  }
}

bool same(const tape::Decoded &a, const tape::Decoded &b) {
  if (!(a.record == b.record) || a.speed != b.speed || a.seconds != b.seconds || a.fault_count != b.fault_count ||
      a.missing != b.missing || a.whole_head != b.whole_head || a.faults.size() != b.faults.size())
    return false;
  for (size_t i = 0; i < a.faults.size(); ++i)
    if (a.faults[i].kind != b.faults[i].kind || a.faults[i].seconds != b.faults[i].seconds ||
        a.faults[i].part != b.faults[i].part || a.faults[i].index != b.faults[i].index)
      return false;
  return true;
}

void check_promises(const tape::Decoded &d) {
  const tape::Record &r = d.record;
  check(r.name.size() <= tape::MAX_NAME, "name within MAX_NAME");
  for (char c : r.name) check(c != 0, "no 0 in a name");
  check(d.faults.size() <= tape::Decoded::MAX_FAULTS_KEPT, "faults kept within the cap");
  check(d.fault_count >= static_cast<long long>(d.faults.size()), "every kept fault counted");
  check(d.damaged() == (d.fault_count > 0), "damaged means faults");
  if (d.whole_head) {
    check(r.declared_size() >= 0, "a whole head has sensible addresses");
    check(static_cast<long long>(r.data.size()) + d.missing == r.declared_size(), "data and missing bytes add up");
  }
  if (!d.damaged()) check(d.whole_head && d.missing == 0, "a clean record is whole");
  for (const tape::Fault &f : d.faults) check(f.seconds >= 0 && f.index >= 0, "faults have places");
}

template <class Sample>
std::vector<tape::Decoded> decode(const std::vector<Sample> &samples, int rate, const std::uint8_t *cuts, size_t ncuts) {
  std::vector<tape::Decoded> out;
  tape::Decoder decoder(rate, [&](const tape::Decoded &d) {
    check_promises(d);
    out.push_back(d);
  });
  size_t at = 0, k = 0;
  while (at < samples.size()) {
    size_t n = ncuts == 0 ? samples.size() : 1 + cuts[k++ % ncuts] * 37u;
    if (n > samples.size() - at) n = samples.size() - at;
    decoder.feed(samples.data() + at, n);
    at += n;
  }
  decoder.finish();
  check(decoder.records() == static_cast<long long>(out.size()), "records counted");
  return out;
}

void check_same(const std::vector<tape::Decoded> &a, const std::vector<tape::Decoded> &b, const char *what) {
  check(a.size() == b.size(), what);
  for (size_t i = 0; i < a.size(); ++i) check(same(a[i], b[i]), what);
}

std::vector<tape::Decoded> samples_both_ways(const std::vector<float> &samples, int rate, const std::uint8_t *cuts,
                                             size_t ncuts) {
  const std::vector<tape::Decoded> whole = decode(samples, rate, nullptr, 0);
  check_same(whole, decode(samples, rate, cuts, ncuts), "the same records whatever the blocks");
  return whole;
}

constexpr int RATES[] = {4800, 8000, 11025, 22050, 44100, 48000, 96000};

void tap_side(const std::uint8_t *data, size_t size) {
  if (size < 1) return;
  const tape::Speed speed = data[0] & 1 ? tape::Speed::slow : tape::Speed::fast;
  const int rate = (data[0] & 2) ? 11025 : 8000;
  std::FILE *in = fmemopen(const_cast<std::uint8_t *>(data + 1), size - 1, "rb");
  if (in == nullptr) return;
  std::vector<tape::Record> records;
  long long bytes = 0;
  wav::read_tap(in, [&](const tape::Record &r, bool name_cut) {
    const size_t kept = static_cast<size_t>(tap::NAME_KEPT);
    check(r.name.size() <= kept && (!name_cut || r.name.size() == kept), "a cut name keeps its first bytes");
    check(static_cast<long long>(r.data.size()) == r.declared_size(), "a record holds its whole block");
    records.push_back(r);
    bytes += static_cast<long long>(r.data.size());
  });
  std::fclose(in);
  // Written and read again, the records are the same.
  std::vector<std::uint8_t> file;
  for (const tape::Record &w : records) {
    const std::vector<std::uint8_t> b = wav::tap_bytes(w);
    file.insert(file.end(), b.begin(), b.end());
  }
  if (!records.empty()) {
    std::FILE *again = fmemopen(file.data(), file.size(), "rb");
    if (again != nullptr) {
      std::vector<tape::Record> reread;
      const std::string why = wav::read_tap(again, [&](const tape::Record &r, bool) { reread.push_back(r); });
      check(why.empty() && reread == records, "written records read back");
      std::fclose(again);
    }
  }
  // Through sound and back (slow sound lasts six times as long). Short
  // silences and lead-ins keep the sound short: the lead-in klimp-wav
  // writes lasts two seconds, and the decoder needs far fewer bytes.
  if (records.empty() || bytes > (speed == tape::Speed::slow ? 512 : 4096)) return;
  std::vector<tape::Decoded> heard;
  tape::Decoder decoder(rate, [&](const tape::Decoded &d) { heard.push_back(d); });
  tape::Synth synth(rate, speed, [&](const float *s, size_t n) { decoder.feed(s, n); });
  for (const tape::Record &w : records) {
    synth.silence(tape::UNITS_PER_SECOND / 20);
    for (int i = 0; i < 6; ++i) synth.byte(0x16);
    synth.byte(0x24);
    for (std::uint8_t b : w.head()) synth.byte(b);
    synth.ones(tape::header_gap_bits(speed));
    for (std::uint8_t b : w.data) synth.byte(b);
  }
  synth.finish();
  decoder.finish();
  check(heard.size() == records.size(), "every record heard");
  for (size_t i = 0; i < records.size(); ++i)
    check(!heard[i].damaged() && heard[i].record == records[i] && heard[i].speed == speed, "records come back exactly");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int mode = data[0] % 3;
  if (mode == 0) {
    tap_side(data + 1, size - 1);
    return 0;
  }
  const int rate = RATES[data[1] % (sizeof RATES / sizeof RATES[0])];
  const std::uint8_t *rest = data + 2;
  const size_t n = size - 2;
  const size_t ncuts = n < 16 ? n : 16;
  std::vector<float> samples;
  if (mode == 1) {
    std::vector<std::int16_t> pcm;
    for (size_t i = 0; i + 1 < n; i += 2) pcm.push_back(static_cast<std::int16_t>(rest[i] | rest[i + 1] << 8));
    for (std::int16_t v : pcm) samples.push_back(static_cast<float>(v) / 32768.0f);
    const std::vector<tape::Decoded> heard = samples_both_ways(samples, rate, rest, ncuts);
    check_same(heard, decode(pcm, rate, rest, ncuts), "16-bit samples heard as their floats");
    return 0;
  }
  float level = 0.8f;
  for (size_t i = 0; i < n; ++i) {
    if (rest[i] >> 5 == 7) samples.push_back(std::numeric_limits<float>::quiet_NaN());
    if (rest[i] >> 5 == 6) samples.push_back(-std::numeric_limits<float>::infinity());
    samples.insert(samples.end(), 1 + (rest[i] & 31), level);
    level = -level;
  }
  samples_both_ways(samples, rate, rest, ncuts);
  return 0;
}
