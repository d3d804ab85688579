// The loader routines that the converter writes, run on the 6502 core and
// on sim65: many screens, several zero-page bases. Both must end with the
// same memory after the same number of cycles, and the memory must hold
// the original picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpu_machine.h"
#include "tests/support/run_klimp.h"
#include "tests/support/need_sim65.h"
#include "tests/support/sim65.h"
#include "tests/support/tap_bytes.h"
#include "tools/rng.h"

namespace {

using tapbytes::Bytes;

struct Picture {
  std::string name;
  int start;
  int end;
  Bytes data;
};

// Runs of random length and value drawn from `values`, from `start` to `end`.
Bytes runs(seeded::Rng &rng, int size, const std::vector<int> &values, int longest) {
  Bytes out;
  while (static_cast<int>(out.size()) < size) {
    const int v = values[static_cast<size_t>(rng.below(static_cast<int>(values.size())))];
    int n = 1 + rng.below(longest);
    while (n-- > 0 && static_cast<int>(out.size()) < size) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::vector<Picture> pictures() {
  seeded::Rng rng(7);
  std::vector<Picture> p;
  auto add = [&](const std::string &name, int start, int end, Bytes data) {
    data.resize(static_cast<size_t>(end - start + 1), 0x40);
    p.push_back({name, start, end, std::move(data)});
  };
  std::vector<int> pixels;  // plain pixel bytes, with and without bit 7
  for (int v = 0x40; v < 0x80; ++v) pixels.push_back(v), pixels.push_back(v + 0x80);
  std::vector<int> few = {0x40, 0x7F, 0x55, 0x6A, 0x01, 0x10, 0x07};
  std::vector<int> many;  // leaves only ten free values: short codes
  for (int v = 0; v < 256; ++v)
    if (v < 200 || v > 209) many.push_back(v);

  add("BLANK", 0xA000, 0xBF3F, Bytes(8000, 0x40));
  add("PLUS128", 0xA000, 0xBF3F, runs(rng, 8000, pixels, 40));
  add("FEW", 0x9FFF, 0xBF3F, runs(rng, 8001, few, 300));
  add("MANY", 0xA000, 0xBFDF, runs(rng, 8160, many, 6));
  add("TEXT", 0xA000, 0xBFDF, runs(rng, 8160, few, 90));
  add("LATE", 0xB000, 0xBF67, runs(rng, 0xBF68 - 0xB000, few, 50));
  add("ODDSTART", 0xA019, 0xBF3F, runs(rng, 0xBF40 - 0xA019, pixels, 12));  // D ends in #18
  add("LONGRUNS", 0xA123, 0xBF50, runs(rng, 0xBF51 - 0xA123, few, 2000));
  return p;
}

TEST(LoaderOnCoreAndSim65, ManyScreensAndBases) {
  NEED_SIM65();
  const std::vector<Picture> pics = pictures();
  Bytes tap;
  for (const Picture &p : pics) {
    Bytes r = tapbytes::record(p.name, p.start, p.data, p.end);
    tap.insert(tap.end(), r.begin(), r.end());
  }
  int compared = 0;
  for (const std::string option : {"", "-r05", "-r15", "-r7E", "-rFC"}) {
    SCOPED_TRACE("option " + option);
    std::vector<std::string> options;
    if (!option.empty()) options.push_back(option);
    const runklimp::Run run = runklimp::run_case(KLIMP_BIN, runklimp::conversion(options, tap));
    ASSERT_EQ(run.status, 0);
    std::vector<tapbytes::Record> records;
    ASSERT_TRUE(tapbytes::parse(run.file("out.tap"), records));
    EXPECT_EQ(records.size(), pics.size());
    for (const tapbytes::Record &r : records) {
      SCOPED_TRACE(r.name);
      const Picture *original = nullptr;
      for (const Picture &p : pics)
        if (p.name == r.name) original = &p;
      ASSERT_NE(original, nullptr);
      sim65::Machine m;
      std::copy(r.data.begin(), r.data.end(), m.memory.begin() + r.start());
      coremachine::Both b = coremachine::run_both(m, r.start(), 2000000);
      ASSERT_TRUE(b.ok) << b.error;
      EXPECT_EQ(b.core_memory, b.sim65_memory);
      EXPECT_EQ(b.core_cycles, b.sim65_cycles);
      // The picture itself, rebuilt in place.
      const Bytes rebuilt(b.core_memory.begin() + original->start, b.core_memory.begin() + 0xBF40);
      const Bytes want(original->data.begin(), original->data.begin() + (0xBF40 - original->start));
      EXPECT_EQ(rebuilt, want);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 5 * static_cast<int>(pics.size()));
}

}  // namespace
