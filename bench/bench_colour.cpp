// Time per colour pair of CIEDE2000 against a prepared target: the double
// path (lab_of_linear, then ciede2000), the single-precision one for one
// candidate a call, for four a call, for eight a call (AVX2 where the
// processor has it, and as two calls of four), and for sixteen a call (AVX2
// as two sets of eight side by side, and as two calls of eight). The same random candidates (any,
// dark, grey) against a handful of targets for all three; the report goes
// to standard error, with a line per path at the end (with
// --benchmark_repetitions, the best of the repetitions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench/report.h"
#include "picture/colour.h"
#include "tools/rng.h"

namespace {

using picture::Rgb;

constexpr int CANDIDATES = 4096;

float unit(seeded::Rng &rng) { return static_cast<float>(rng.next() >> 8) / 16777216.0f; }

// A third any colour, a third dark (components cubed), a third grey.
std::vector<Rgb> candidates() {
  seeded::Rng rng(2000);
  std::vector<Rgb> all(CANDIDATES);
  for (int i = 0; i < CANDIDATES; ++i) {
    Rgb c{unit(rng), unit(rng), unit(rng)};
    if (i % 3 == 1) c = {c.r * c.r * c.r, c.g * c.g * c.g, c.b * c.b * c.b};
    if (i % 3 == 2) c.g = c.b = c.r;
    all[static_cast<size_t>(i)] = c;
  }
  return all;
}

// Dark blue (where the rotation term counts), skin, grey, red, green.
const std::vector<Rgb> &targets() {
  static const std::vector<Rgb> all = {{0.02f, 0.01f, 0.20f},
                                       {0.60f, 0.35f, 0.25f},
                                       {0.18f, 0.18f, 0.18f},
                                       {0.80f, 0.05f, 0.03f},
                                       {0.10f, 0.45f, 0.08f}};
  return all;
}

void per_pair(benchmark::State &state) {
  const double pairs = static_cast<double>(targets().size()) * CANDIDATES;
  state.counters["per_pair"] =
      benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void in_double(benchmark::State &state) {
  const std::vector<Rgb> cs = candidates();
  std::vector<picture::Lab> ts;
  for (const Rgb &t : targets()) ts.push_back(picture::lab_of_linear(t.r, t.g, t.b));
  for (auto _ : state) {
    double sum = 0;
    for (const picture::Lab &t : ts)
      for (const Rgb &c : cs) sum += picture::ciede2000(t, picture::lab_of_linear(c.r, c.g, c.b));
    benchmark::DoNotOptimize(sum);
  }
  per_pair(state);
}

void fast_one(benchmark::State &state) {
  const std::vector<Rgb> cs = candidates();
  std::vector<picture::PreparedLab> ts;
  for (const Rgb &t : targets()) ts.push_back(picture::prepare_target(t));
  for (auto _ : state) {
    float sum = 0;
    for (const picture::PreparedLab &t : ts)
      for (const Rgb &c : cs) sum += picture::ciede2000_fast(t, c.r, c.g, c.b);
    benchmark::DoNotOptimize(sum);
  }
  per_pair(state);
}

void fast_four(benchmark::State &state) {
  const std::vector<Rgb> cs = candidates();
  std::vector<std::array<Rgb, 4>> fours(CANDIDATES / 4);
  for (size_t i = 0; i < cs.size(); ++i) fours[i / 4][i % 4] = cs[i];
  std::vector<picture::PreparedLab> ts;
  for (const Rgb &t : targets()) ts.push_back(picture::prepare_target(t));
  for (auto _ : state) {
    float sum = 0;
    for (const picture::PreparedLab &t : ts)
      for (const std::array<Rgb, 4> &four : fours) {
        const std::array<float, 4> d = picture::ciede2000_fast(t, four);
        sum += (d[0] + d[1]) + (d[2] + d[3]);
      }
    benchmark::DoNotOptimize(sum);
  }
  per_pair(state);
}

// Eight candidates a call against one target, on the lanes given.
void fast_eight(benchmark::State &state, picture::Lanes lanes) {
  if (!picture::lanes_available(lanes)) {
    state.SkipWithError("no AVX2 here");
    return;
  }
  const std::vector<Rgb> cs = candidates();
  std::vector<std::array<Rgb, 8>> eights(CANDIDATES / 8);
  for (size_t i = 0; i < cs.size(); ++i) eights[i / 8][i % 8] = cs[i];
  std::vector<picture::PreparedLab> ts;
  for (const Rgb &t : targets()) ts.push_back(picture::prepare_target(t));
  for (auto _ : state) {
    float sum = 0;
    for (const picture::PreparedLab &t : ts)
      for (const std::array<Rgb, 8> &eight : eights) {
        const std::array<float, 8> d = picture::ciede2000_fast(t, eight, lanes);
        sum += ((d[0] + d[1]) + (d[2] + d[3])) + ((d[4] + d[5]) + (d[6] + d[7]));
      }
    benchmark::DoNotOptimize(sum);
  }
  per_pair(state);
}

// Sixteen pairs a call (the targets taken in turn), on the lanes given.
void fast_sixteen(benchmark::State &state, picture::Lanes lanes) {
  if (!picture::lanes_available(lanes)) {
    state.SkipWithError("no AVX2 here");
    return;
  }
  const std::vector<Rgb> cs = candidates();
  std::vector<picture::PreparedLab> ts;
  for (const Rgb &t : targets()) ts.push_back(picture::prepare_target(t));
  std::vector<std::array<Rgb, 16>> sixteens(CANDIDATES / 16);
  for (size_t i = 0; i < cs.size(); ++i) sixteens[i / 16][i % 16] = cs[i];
  for (auto _ : state) {
    float sum = 0;
    for (size_t t = 0; t < ts.size(); ++t) {
      std::array<const picture::PreparedLab *, 16> targets;
      targets.fill(&ts[t]);
      for (const std::array<Rgb, 16> &sixteen : sixteens) {
        const std::array<float, 16> d = picture::ciede2000_fast(targets, sixteen, lanes);
        for (float v : d) sum += v;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  per_pair(state);
}

}  // namespace

int main(int argc, char **argv) {
  bench::Report report({"per_pair"}, bench::Report::Key::function_name);
  if (!bench::run(argc, argv,
                  {benchmark::RegisterBenchmark("ciede2000/double", in_double),
                   benchmark::RegisterBenchmark("ciede2000/fast_one", fast_one),
                   benchmark::RegisterBenchmark("ciede2000/fast_four", fast_four),
                   benchmark::RegisterBenchmark("ciede2000/fast_eight", fast_eight, picture::Lanes::eight),
                   benchmark::RegisterBenchmark("ciede2000/fast_eight_as_four", fast_eight, picture::Lanes::four),
                   benchmark::RegisterBenchmark("ciede2000/fast_sixteen", fast_sixteen, picture::Lanes::sixteen),
                   benchmark::RegisterBenchmark("ciede2000/fast_sixteen_as_eight", fast_sixteen, picture::Lanes::eight)},
                  report))
    return 1;
  std::cerr << "\nns per colour pair (" << targets().size() << " targets, " << CANDIDATES << " candidates)\n";
  for (const auto &[name, ns] : report.ns())
    std::cerr << std::left << std::setw(28) << name << std::fixed << std::setprecision(1) << ns << '\n';
  benchmark::Shutdown();
  return 0;
}
