// Time per picture byte of each stage of a conversion, for every kind of
// picture the scale tests generate: the presence table (count), the code
// table (count and the choice of the run), the encoder (each scan it has),
// the conversion core (table and encoder, as code_screen runs them), the
// converter's two steps with their messages, and the reading of screen
// records from a tape file. Then line art at areas of several sizes (the
// time per byte should not grow as the area shrinks), and the converter's
// message lines, against printf of the same formats.
//
// The converter prints its messages to standard output, which goes to
// /dev/null here; the report goes to standard error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "compress/codes.h"
#include "compress/encode.h"
#include "driver/messages.h"
#include "driver/screen_path.h"
#include "driver/state.h"
#include "driver/tap_files.h"
#include "bench/report.h"
#include "tools/bigtap.h"

namespace {

constexpr int START = 0xA000;

bigtap::Bytes area_of(int kind, int start) {
  seeded::Rng rng(static_cast<std::uint64_t>(kind) * 1000 + static_cast<std::uint64_t>(start));
  return bigtap::draw_area(kind, start, rng);
}

// Seconds per picture byte, shown with an SI prefix (n = nanoseconds).
void per_byte(benchmark::State &state, double bytes) {
  state.SetBytesProcessed(static_cast<long>(state.iterations() * bytes));
  state.counters["per_byte"] =
      benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void count(benchmark::State &state, int kind) {
  const bigtap::Bytes area = area_of(kind, START);
  unsigned char present[256];
  for (auto _ : state) {
    klimp::mark_present(area.data(), static_cast<int>(area.size()), present);
    benchmark::DoNotOptimize(present);
    benchmark::ClobberMemory();
  }
  per_byte(state, static_cast<double>(area.size()));
}

void table(benchmark::State &state, int kind) {
  const bigtap::Bytes area = area_of(kind, START);
  klimp::CodeTable t;
  for (auto _ : state) {
    klimp::choose_code_table(area.data(), static_cast<int>(area.size()), t);
    benchmark::DoNotOptimize(t.length);
  }
  per_byte(state, static_cast<double>(area.size()));
}

void encode(benchmark::State &state, int kind, klimp::Scan scan) {
  if (!klimp::scan_available(scan)) {
    state.SkipWithError("this processor lacks the scan");
    return;
  }
  const bigtap::Bytes area = area_of(kind, START);
  klimp::CodeTable t;
  klimp::choose_code_table(area.data(), static_cast<int>(area.size()), t);
  if (t.length == 0) {
    state.SkipWithError("no code free: nothing is encoded");
    return;
  }
  static unsigned char out[klimp::ENCODED_CAPACITY];
  int n = 0;
  for (auto _ : state) {
    n = klimp::encode_area(area.data(), static_cast<int>(area.size()), t, out, scan);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  per_byte(state, static_cast<double>(area.size()));
  state.counters["ratio"] = (n + 68) / static_cast<double>(area.size());
}

// Table and encoder together, the figure the conversion core is judged by.
void core(benchmark::State &state, int kind) {
  const bigtap::Bytes area = area_of(kind, START);
  static unsigned char out[klimp::ENCODED_CAPACITY];
  klimp::ScreenCode c{};
  for (auto _ : state) {
    c = klimp::code_screen(area.data(), static_cast<int>(area.size()), START, bigtap::AREA_END, out);
    benchmark::DoNotOptimize(c);
    benchmark::ClobberMemory();
  }
  per_byte(state, static_cast<double>(area.size()));
  state.counters["ratio"] = c.record_size / static_cast<double>(area.size());
}

void load_screen(klimp::RunState &run, int kind, int start) {
  const bigtap::Bytes area = area_of(kind, start);
  std::memcpy(run.Mem, area.data(), area.size());
  run.start = start;
  run.end = bigtap::AREA_END;
  run.prog_size = static_cast<int>(area.size());
  run.prognum = 1;
  std::strcpy(run.name, "BENCH");
}

// The converter's code table and encoding steps, messages included.
void steps(benchmark::State &state, int kind, int start) {
  auto run = std::make_unique<klimp::RunState>();
  load_screen(*run, kind, start);
  for (auto _ : state) {
    klimp::creation_dico(*run);
    klimp::compress(*run);
    benchmark::DoNotOptimize(run->compressed_screen_size);
  }
  per_byte(state, bigtap::AREA_END + 1 - start);
  state.counters["ratio"] = (run->compressed_screen_size + 68) / static_cast<double>(bigtap::AREA_END + 1 - start);
}

std::string scratch_dir;

// A tape file of 64 screen records of one kind with garbage between them,
// read through the converter's record procedures from the page cache.
void read(benchmark::State &state, int kind) {
  const bigtap::Bytes area = area_of(kind, START);
  bigtap::Bytes tape;
  seeded::Rng rng(7);
  for (int i = 0; i < 64; ++i) {
    bigtap::put_record(tape, 1 + i % 8, 0x80, 0, START, bigtap::AREA_END, "BENCH", area);
    bigtap::Bytes garbage = bigtap::random_bytes(rng, i % 3 ? 0 : 1 + i % 64, true);
    tape.insert(tape.end(), garbage.begin(), garbage.end());
  }
  const std::string path = scratch_dir + "/read-" + bigtap::kind_name(kind) + ".tap";
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(tape.data(), 1, tape.size(), f) != tape.size() || std::fclose(f) != 0) {
    state.SkipWithError("cannot write the tape file");
    return;
  }
  long records = 0;
  auto run = std::make_unique<klimp::RunState>();
  for (auto _ : state) {
    run->in = std::fopen(path.c_str(), "rb");
    klimp::open_TAP_streams(*run);
    while (klimp::search_TAP_record(*run) != 0) {
      klimp::read_TAP_record(*run);
      ++records;
    }
    klimp::drop_TAP_files(*run);
  }
  if (records != 64 * static_cast<long>(state.iterations())) state.SkipWithError("records lost");
  per_byte(state, 64.0 * static_cast<double>(area.size()));
  std::remove(path.c_str());
}

// The lines of one compressed screen and of one record passed over: what
// most of a long run prints.
constexpr int LINES_PER_ROUND = 6;

void per_line(benchmark::State &state) {
  state.counters["per_line"] = benchmark::Counter(LINES_PER_ROUND, benchmark::Counter::kIsIterationInvariantRate |
                                                                       benchmark::Counter::kInvert);
}

void messages_klimp(benchmark::State &state) {
  int number = 1;
  for (auto _ : state) {
    klimp::print(klimp::separator_line());
    klimp::print(klimp::screen_found_line(number, "PICTURE", 8000, START, bigtap::AREA_END));
    klimp::print(klimp::code_table_line(160, 96, false));
    klimp::print(klimp::compressed_line(8000, 3775));
    klimp::print(klimp::separator_line());
    klimp::print(klimp::skipped_line(number + 1, "PROGRAM", 0x0501, 0x0A2F));
    number += 2;
  }
  per_line(state);
}

// The same lines as printf makes them.
void messages_printf(benchmark::State &state) {
  int number = 1;
  for (auto _ : state) {
    std::printf("---\n");
    std::printf("* File %i \"%s\": HIRES screen detected (%i bytes, #%04X-#%04X)\n", number, "PICTURE", 8000, START,
                bigtap::AREA_END);
    std::printf("* Sequence start: %i ($%02X)   Length: %03i   +128 (y/n): %c\n", 160, 160, 96, 'n');
    std::printf("* HIRES area compressed from %i bytes to %i.\n", 8000, 3775);
    std::printf("---\n");
    std::printf("-!- Skipping file %i \"%s\", not a HIRES screen (#%04X-#%04X) -!-\n", number + 1, "PROGRAM", 0x0501,
                0x0A2F);
    number += 2;
  }
  per_line(state);
}

void by_size(benchmark::State &state) {
  steps(state, bigtap::LINES, bigtap::AREA_END + 1 - static_cast<int>(state.range(0)));
}

std::vector<benchmark::internal::Benchmark *> register_all() {
  const struct {
    const char *name;
    klimp::Scan scan;
  } scans[] = {{"best", klimp::Scan::best}, {"bytes", klimp::Scan::bytes}, {"sse2", klimp::Scan::sse2},
               {"avx2", klimp::Scan::avx2}, {"packed", klimp::Scan::avx2_packed}};
  std::vector<benchmark::internal::Benchmark *> all;
  for (int kind = 0; kind < bigtap::KIND_COUNT; ++kind) {
    const std::string k = bigtap::kind_name(kind);
    all.push_back(benchmark::RegisterBenchmark(("count/" + k).c_str(), count, kind));
    all.push_back(benchmark::RegisterBenchmark(("table/" + k).c_str(), table, kind));
    for (const auto &s : scans)
      all.push_back(benchmark::RegisterBenchmark(("encode/" + k + "/" + s.name).c_str(), encode, kind, s.scan));
    all.push_back(benchmark::RegisterBenchmark(("core/" + k).c_str(), core, kind));
    all.push_back(benchmark::RegisterBenchmark(("steps/" + k).c_str(), steps, kind, START));
    all.push_back(benchmark::RegisterBenchmark(("read/" + k).c_str(), read, kind));
  }
  all.push_back(benchmark::RegisterBenchmark("steps_by_size/lines", by_size)
                    ->Arg(8000)->Arg(4000)->Arg(2000)->Arg(1000)->Arg(500)->Arg(250)->Arg(64)->ArgName("bytes"));
  all.push_back(benchmark::RegisterBenchmark("messages/klimp", messages_klimp));
  all.push_back(benchmark::RegisterBenchmark("messages/printf", messages_printf));
  return all;
}

// The per_byte figures in a table: one row per picture kind, one column per
// stage; then the message lines.
void print_table(const std::map<std::string, double> &ns, std::ostream &os) {
    const char *const stages[] = {"count", "table", "encode/%/best", "encode/%/bytes", "encode/%/sse2",
                                  "encode/%/avx2", "encode/%/packed", "core", "steps", "read"};
    os << "\nns per picture byte (8000-byte screens at #A000; read: 64 records of the kind)\n";
    os << std::left << std::setw(11) << "kind";
    for (const char *stage : stages) {
      std::string heading = stage;
      const auto at = heading.find("/%/");
      if (at != std::string::npos) heading = heading.substr(0, at) + " " + heading.substr(at + 3);
      os << std::right << std::setw(15) << heading;
    }
    os << '\n';
    for (int kind = 0; kind < bigtap::KIND_COUNT; ++kind) {
      const std::string k = bigtap::kind_name(kind);
      os << std::left << std::setw(11) << k;
      for (const char *stage : stages) {
        std::string name = stage;
        const auto at = name.find('%');
        name = at != std::string::npos ? name.replace(at, 1, k) : name + "/" + k;
        const auto found = ns.find(name);
        os << std::right << std::setw(15);
        if (found == ns.end())
          os << "-";
        else
          os << std::fixed << std::setprecision(3) << found->second;
      }
      os << '\n';
    }
    os << "\nns per message line (the lines of a compressed screen and of a record passed over)\n";
    for (const char *way : {"messages/klimp", "messages/printf"}) {
      const auto found = ns.find(way);
      if (found != ns.end())
        os << std::left << std::setw(17) << way << std::fixed << std::setprecision(1) << found->second << '\n';
    }
  }


}  // namespace

int main(int argc, char **argv) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  // Buffered as the converter's main buffers it.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/klimp-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  scratch_dir = pattern;
  bench::Report report({"per_byte", "per_line"}, bench::Report::Key::full_name);
  if (!bench::run(argc, argv, register_all(), report)) return 1;
  print_table(report.ns(), std::cerr);
  benchmark::Shutdown();
  rmdir(scratch_dir.c_str());
  return 0;
}
