// Time per picture byte of the code table selection and the encoder, for
// every kind of picture the scale tests generate, and for areas of several
// sizes (the time per byte should not grow with the area).
//
// The converter prints its messages to standard output, which goes to
// /dev/null here; the report goes to standard error.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "compress/dico.h"
#include "compress/rle.h"
#include "driver/state.h"
#include "tools/bigtap.h"

namespace {

void load_screen(int kind, int start) {
  klimp::reset_state();
  seeded::Rng rng(static_cast<std::uint64_t>(kind) * 1000 + static_cast<std::uint64_t>(start));
  bigtap::Bytes area = bigtap::draw_area(kind, start, rng);
  std::memcpy(klimp::Mem, area.data(), area.size());
  klimp::start = start;
  klimp::end = bigtap::AREA_END;
  klimp::prog_size = static_cast<int>(area.size());
  klimp::prognum = 1;
  std::strcpy(klimp::name, "BENCH");
}

void run(benchmark::State &state, int kind, int start) {
  load_screen(kind, start);
  const double bytes = bigtap::AREA_END + 1 - start;
  for (auto _ : state) {
    klimp::creation_dico();
    klimp::compress();
    benchmark::DoNotOptimize(klimp::compressed_screen_size);
  }
  state.SetBytesProcessed(static_cast<long>(state.iterations() * bytes));
  // Seconds per picture byte, shown with an SI prefix (n = nanoseconds).
  state.counters["per_byte"] =
      benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["ratio"] = (klimp::compressed_screen_size + 68) / bytes;
}

void by_kind(benchmark::State &state) { run(state, static_cast<int>(state.range(0)), 0xA000); }

// Line art at areas of 8000 bytes down to 64.
void by_size(benchmark::State &state) {
  run(state, bigtap::LINES, bigtap::AREA_END + 1 - static_cast<int>(state.range(0)));
}

}  // namespace

BENCHMARK(by_kind)->DenseRange(0, bigtap::KIND_COUNT - 1)->ArgName("kind");
BENCHMARK(by_size)->Arg(8000)->Arg(4000)->Arg(2000)->Arg(1000)->Arg(500)->Arg(250)->Arg(64)->ArgName("bytes");

int main(int argc, char **argv) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  std::cerr << "kinds:";
  for (int k = 0; k < bigtap::KIND_COUNT; ++k) std::cerr << ' ' << k << '=' << bigtap::kind_name(k);
  std::cerr << '\n';
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
