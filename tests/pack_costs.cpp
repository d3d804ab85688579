// The costs of klimp-pack's routine, as a table: its size, and for every
// screen of the TAP files named, the packed size and the cycles per output
// byte of one call on sim65 and on the project's 6502 core (the same image
// on both, every block rebuilt and compared byte for byte), beside the
// cycles per byte of klimp's self-extracting record for the same screen.
//
//   klimp_pack_costs FILE.tap...
//
// Exits 1 when a block does not come back whole, or the two simulators
// disagree.
#include <cstdio>
#include <string>
#include <vector>

#include "packed/packed.h"
#include "packed/routine.h"
#include "tests/cpu_machine.h"
#include "tests/pack_programs.h"
#include "tests/support/run_klimp.h"
#include "tests/support/tap_bytes.h"

namespace {

using packprog::Bytes;

constexpr int ORG = 0x0400;
constexpr unsigned long long MAX_CYCLES = 20'000'000;

struct Figures {
  long long sim65 = -1, core = -1;
};

// One call of the xa image around `block`; -1 figures when the screen did
// not come back.
Figures unpack_costs(const runklimp::Scratch &s, const tapbytes::Record &r, const Bytes &block, std::string &error) {
  std::string data = "screen:\n";
  for (std::uint8_t b : block) data += "        .byt " + std::to_string(b) + "\n";
  s.write("data.s", Bytes(data.begin(), data.end()));
  const Bytes image = packprog::xa_image(s, "data.s", "screen", ORG, -1, error);
  Figures f;
  if (image.empty()) return f;
  sim65::Machine m;
  std::copy(image.begin(), image.end(), m.memory.begin() + ORG);
  coremachine::Both both = coremachine::run_both(m, ORG, MAX_CYCLES);
  if (!both.ok) {
    error = both.error;
    return f;
  }
  for (std::size_t i = 0; i < r.data.size(); ++i) {
    const std::size_t a = static_cast<std::size_t>(r.start()) + i;
    if (both.sim65_memory[a] != r.data[i] || both.core_memory[a] != r.data[i]) {
      error = "byte " + std::to_string(i) + " differs";
      return f;
    }
  }
  f.sim65 = both.sim65_cycles;
  f.core = both.core_cycles;
  return f;
}

// klimp's record for the same screen, run where it loads; -1 when klimp
// keeps the screen plain.
Figures record_costs(const tapbytes::Record &plain, const tapbytes::Record *converted) {
  Figures f;
  if (converted == nullptr || converted->start() == plain.start()) return f;
  sim65::Machine m;
  std::copy(converted->data.begin(), converted->data.end(), m.memory.begin() + converted->start());
  coremachine::Both both = coremachine::run_both(m, converted->start(), MAX_CYCLES);
  if (!both.ok) return f;
  for (int a = plain.start(); a < 0xBF40; ++a)
    if (both.sim65_memory[a] != plain.data[a - plain.start()]) return f;
  f.sim65 = both.sim65_cycles;
  f.core = both.core_cycles;
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  runklimp::Scratch s;
  std::string error;
  packprog::pack(s, {"--routine", "xa", "klimp_xa.s"}, error);
  const std::string xa = "        * = $1000\n#include \"klimp_xa.s\"\n";
  s.write("routine.s", Bytes(xa.begin(), xa.end()));
  std::string log;
  if (!error.empty() || !packprog::shell(s.dir(), "xa -o routine.bin routine.s", log)) {
    std::fprintf(stderr, "klimp_pack_costs: the routine does not assemble: %s%s\n", error.c_str(), log.c_str());
    return 1;
  }
  std::printf("klimp_unpack: %zu bytes of code\n\n", s.read("routine.bin").size());
  std::printf("%-26s %6s %6s  %-11s %-11s %-11s\n", "screen", "bytes", "packed", "sim65 c/B", "core c/B", "record c/B");
  double sum = 0, record_sum = 0;
  int count = 0, records = 0, status = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<tapbytes::Record> in, out;
    if (!tapbytes::parse(tapbytes::read_file(argv[i]), in, 1)) {
      std::fprintf(stderr, "klimp_pack_costs: %s: no TAP file\n", argv[i]);
      return 1;
    }
    runklimp::Run run = runklimp::run_case(KLIMP_BIN, runklimp::conversion({}, tapbytes::read_file(argv[i])));
    tapbytes::parse(run.file("out.tap"), out, 1);
    std::string base = argv[i];
    base = base.substr(base.find_last_of('/') + 1);
    for (std::size_t k = 0; k < in.size(); ++k) {
      const tapbytes::Record &r = in[k];
      if (!(r.start() >= 0x9FFF && r.start() <= 0xBF3F && r.end() >= 0xBF3F && r.end() <= 0xBFDF)) continue;
      Bytes block;
      if (packed::pack(r.data, r.start(), block) != packed::Packing::packed) continue;
      const Figures f = unpack_costs(s, r, block, error);
      const std::string name = base + " " + r.name;
      if (f.sim65 < 0 || f.core != f.sim65) {
        std::fprintf(stderr, "klimp_pack_costs: %s: %s (sim65 %lld, core %lld cycles)\n", name.c_str(), error.c_str(),
                     f.sim65, f.core);
        status = 1;
        continue;
      }
      const tapbytes::Record *converted = nullptr;
      for (const tapbytes::Record &c : out)
        if (c.name == r.name) converted = &c;
      const Figures rec = record_costs(r, converted);
      const double size = static_cast<double>(r.data.size());
      char record[16] = "plain";
      if (rec.sim65 >= 0) {
        const double area = 0xBF40 - r.start();
        std::snprintf(record, sizeof record, "%.2f", rec.sim65 / area);
        record_sum += rec.sim65 / area;
        ++records;
      }
      std::printf("%-26s %6zu %6zu  %-11.2f %-11.2f %-11s\n", name.c_str(), r.data.size(), block.size(), f.sim65 / size,
                  f.core / size, record);
      sum += f.sim65 / size;
      ++count;
    }
  }
  if (count > 0) std::printf("\nmean of %d screens: %.2f cycles a byte", count, sum / count);
  if (records > 0) std::printf("; klimp's records, mean of %d: %.2f", records, record_sum / records);
  std::printf("\n");
  return status;
}
