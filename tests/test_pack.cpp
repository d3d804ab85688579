// klimp-pack's blocks unpacked by its own routine, as programs built with
// xa and cc65 run it: on the project's 6502 core and on sim65, every block
// compared byte for byte with the bytes it was packed from, and the whole
// memory around it unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cpu_machine.h"
#include "tests/pack_programs.h"
#include "tests/support/need_sim65.h"
#include "tests/support/need_tool.h"
#include "tests/support/run_klimp.h"
#include "tests/support/screens.h"
#include "tests/support/tap_bytes.h"

namespace {

using packprog::Block;
using packprog::Bytes;

constexpr unsigned long long MAX_CYCLES = 20'000'000;
constexpr int ORG = 0x0400;
constexpr int DEFAULT_ZP = 0xF0;

// The picture records of the shipped examples, by name.
std::vector<Block> example_screens() {
  std::vector<tapbytes::Record> records;
  EXPECT_TRUE(tapbytes::parse(tapbytes::read_file(std::string(KLIMP_SOURCE_DIR) + "/examples/pictures.tap"), records, 1));
  std::vector<Block> out;
  for (const tapbytes::Record &r : records)
    if (r.start() >= 0x9FFF && r.end() >= 0xBF3F && r.end() <= 0xBFDF) out.push_back({r.name, r.start(), r.data});
  EXPECT_GE(out.size(), 4u);
  return out;
}

// Blocks that reach the routine's edges: an odd address and length, the
// +128 order (no value below 128 has its partner free as well), a single
// free value (no repeat code at all), one longer than the encoder takes at
// once, and runs that cross pages.
std::vector<Block> edge_blocks() {
  using screens::range;
  std::vector<int> no_partners = screens::values_except(range(40, 60));
  for (int v = 168; v <= 188; ++v) std::erase(no_partners, v);
  return {
      {"odd", 0x7A03, screens::runs_of(range(64, 127), 1001, 9, 11)},
      {"plus128", 0xA000, screens::runs_of(no_partners, 8000, 40, 12)},
      {"onefree", 0x6101, screens::runs_of(screens::values_except({0x41}), 3001, 6, 13)},
      {"longer", 0x8001, screens::runs_of({0x40, 0x55, 0x6A, 0x7F}, 20001, 600, 14)},
      {"tiny", 0x3FFF, Bytes{0x42}},
  };
}

// Packs `b` with --at into the scratch folder as `file` in `format`.
std::string pack_block(const runklimp::Scratch &s, const Block &b, const std::string &format, const std::string &file,
                       std::string &error) {
  s.write(b.name + ".bin", b.data);
  char at[8];
  std::snprintf(at, sizeof at, "#%04X", b.address);
  packprog::pack(s, {"--format", format, "--label", b.name, "--at", at, b.name + ".bin", file}, error);
  return b.name;
}

// The memory a call must leave: `before` with the block in place.
Bytes expected_memory(Bytes before, const Block &b) {
  std::copy(b.data.begin(), b.data.end(), before.begin() + b.address);
  return before;
}

// Addresses the call may change beyond the block: its zero page, the
// stack, the stub and the routine (which patches itself).
// And the zero-page bytes of sim65's write hook, which the wrapper sets.
bool may_change(int a, int zero_page, int routine_end) {
  const int hook = sim65::Machine{}.sp_zp;
  return (a >= zero_page && a < zero_page + 4) || (a >= 0x100 && a <= 0x1FF) || (a >= ORG && a < routine_end) ||
         a == hook || a == hook + 1;
}

void compare_memory(const Bytes &got, const Bytes &want, int zero_page, int routine_end, const std::string &what) {
  ASSERT_EQ(got.size() <= want.size(), true);
  for (std::size_t a = 0; a < got.size(); ++a) {
    if (may_change(static_cast<int>(a), zero_page, routine_end)) continue;
    ASSERT_EQ(got[a], want[a]) << what << ": first difference at #" << std::hex << std::uppercase << a;
  }
}

// The memory before a call: a pattern, so that a stray write shows.
sim65::Machine machine(const Bytes &image) {
  sim65::Machine m;
  for (int a = 0x0300; a < 0xC000; ++a) m.memory[a] = static_cast<std::uint8_t>(a * 7 + (a >> 8));
  std::copy(image.begin(), image.end(), m.memory.begin() + ORG);
  sim65::install_wrapper(m, ORG);
  return m;
}

TEST(KlimpPackXa, BlocksUnpackOnTheCoreAndOnSim65) {
  NEED_TOOL("xa", "xa65");
  NEED_SIM65();
  std::vector<Block> blocks = example_screens();
  for (const Block &b : edge_blocks()) blocks.push_back(b);
  std::map<int, int> orders;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block &b = blocks[i];
    SCOPED_TRACE(b.name);
    runklimp::Scratch s;
    std::string error;
    // Every other block moves the zero page away from the default.
    const int zero_page = i % 2 ? 0x50 : DEFAULT_ZP;
    const std::string label = pack_block(s, b, "xa", "data.s", error);
    ASSERT_EQ(error, "");
    const Bytes packed_bytes = [&] {
      std::string e;
      packprog::pack(s, {"--format", "bin", "--at", std::to_string(b.address), b.name + ".bin", "block.bin"}, e);
      return s.read("block.bin");
    }();
    ASSERT_GT(packed_bytes.size(), 7u);
    ++orders[packed_bytes[4]];
    const Bytes image = packprog::xa_image(s, "data.s", label, ORG, i % 2 ? zero_page : -1, error);
    ASSERT_EQ(error, "");
    const int routine_end = ORG + static_cast<int>(image.size() - packed_bytes.size());
    // The xa data are the same bytes as the binary output.
    ASSERT_TRUE(std::equal(packed_bytes.begin(), packed_bytes.end(), image.end() - static_cast<long>(packed_bytes.size())));
    const sim65::Machine m = machine(image);
    const Bytes want = expected_memory(m.memory, b);
    if (b.address + static_cast<int>(b.data.size()) <= 0xC000) {
      coremachine::Both both = coremachine::run_both(m, ORG, MAX_CYCLES);
      ASSERT_TRUE(both.ok) << both.error;
      compare_memory(both.core_memory, want, zero_page, routine_end, "core");
      compare_memory(both.sim65_memory, want, zero_page, routine_end, "sim65");
      EXPECT_EQ(both.core_cycles, both.sim65_cycles);
    } else {
      coremachine::Run run = coremachine::run(m, MAX_CYCLES);
      ASSERT_TRUE(run.reached_hook());
      compare_memory(run.memory, want, zero_page, routine_end, "core");
    }
  }
  EXPECT_GT(orders[0], 0) << "a block in the normal order";
  EXPECT_GT(orders[1], 0) << "a block in the +128 order";
}

// The top of memory, which sim65 keeps for itself: on the core alone, a
// block that ends at #FFFF, read from packed bytes that cross pages.
TEST(KlimpPackXa, ABlockEndingAtFFFFOnTheCore) {
  NEED_TOOL("xa", "xa65");
  const Block b{"top", 0xF000, screens::runs_of(screens::range(0, 200), 4096, 5, 21)};
  runklimp::Scratch s;
  std::string error;
  pack_block(s, b, "xa", "data.s", error);
  ASSERT_EQ(error, "");
  const Bytes image = packprog::xa_image(s, "data.s", "top", ORG, -1, error);
  ASSERT_EQ(error, "");
  sim65::Machine m = machine(image);
  for (int a = 0xC000; a < 0x10000; ++a) m.memory[a] = static_cast<std::uint8_t>(a ^ 0x5A);
  const Bytes want = expected_memory(m.memory, b);
  coremachine::Run run = coremachine::run(m, MAX_CYCLES);
  ASSERT_TRUE(run.reached_hook());
  compare_memory(run.memory, want, DEFAULT_ZP, ORG + packprog::STUB_SIZE + 96, "core");
}

// A block rebuilt in place: the packed bytes lie inside the destination,
// their last byte just past its last one, and writing never overtakes
// reading.
TEST(KlimpPackXa, ABlockUnpacksInPlace) {
  NEED_TOOL("xa", "xa65");
  NEED_SIM65();
  const Block b = example_screens()[1];
  runklimp::Scratch s;
  std::string error;
  s.write("screen.bin", b.data);
  packprog::pack(s, {"--format", "bin", "--at", std::to_string(b.address), "screen.bin", "block.bin"}, error);
  ASSERT_EQ(error, "");
  const Bytes block = s.read("block.bin");
  const int at = b.address + static_cast<int>(b.data.size()) + 1 - static_cast<int>(block.size());
  ASSERT_GT(at, b.address);
  s.write("none.s", {});
  char address[8];
  std::snprintf(address, sizeof address, "$%04X", at);
  const Bytes image = packprog::xa_image(s, "none.s", address, ORG, -1, error);
  ASSERT_EQ(error, "");
  sim65::Machine m = machine(image);
  std::copy(block.begin(), block.end(), m.memory.begin() + at);
  Bytes want = expected_memory(m.memory, b);
  coremachine::Both both = coremachine::run_both(m, ORG, MAX_CYCLES);
  ASSERT_TRUE(both.ok) << both.error;
  compare_memory(both.core_memory, want, DEFAULT_ZP, ORG + static_cast<int>(image.size()), "core");
  compare_memory(both.sim65_memory, want, DEFAULT_ZP, ORG + static_cast<int>(image.size()), "sim65");
}

// The ca65 and the xa source of the routine are one routine: assembled at
// one address with the same zero page, they give the same bytes.
TEST(KlimpPackRoutine, Ca65AndXaAssembleToTheSameBytes) {
  NEED_TOOL("xa", "xa65");
  NEED_TOOL("ca65", "cc65");
  runklimp::Scratch s;
  std::string error, log;
  packprog::pack(s, {"--routine", "ca65", "klimp.s", "--routine", "xa", "klimp_xa.s"}, error);
  ASSERT_EQ(error, "");
  const std::string zp = "        .exportzp ptr1, ptr2\nptr1 = $F0\nptr2 = $F2\n";
  const std::string cfg = "MEMORY { RAM: start = $1000, size = $1000, file = %O; }\n"
                          "SEGMENTS { CODE: load = RAM, type = rw; }\n";
  const std::string xa = "        * = $1000\n#include \"klimp_xa.s\"\n";
  s.write("zp.s", Bytes(zp.begin(), zp.end()));
  s.write("raw.cfg", Bytes(cfg.begin(), cfg.end()));
  s.write("main_xa.s", Bytes(xa.begin(), xa.end()));
  ASSERT_TRUE(packprog::shell(s.dir(),
                              "ca65 klimp.s -o klimp.o && ca65 zp.s -o zp.o && ld65 -C raw.cfg -o ca65.bin klimp.o zp.o && "
                              "xa -o xa.bin main_xa.s",
                              log))
      << log;
  const Bytes ca65 = s.read("ca65.bin");
  EXPECT_FALSE(ca65.empty());
  EXPECT_EQ(ca65, s.read("xa.bin"));
}

// C programs for cc65's sim6502 target: the packed data as cc65 takes it
// (a generated .c file, or a ca65 data file declared by the program),
// unpacked by the ca65 routine and compared with the expected bytes by the
// program itself, whose exit status tells.
void run_c_program(const Block &b, const std::string &format) {
  SCOPED_TRACE(b.name + " as " + format);
  runklimp::Scratch s;
  std::string error, log;
  packprog::pack(s, {"--routine", "ca65", "klimp.s", "--routine", "h", "klimp.h"}, error);
  ASSERT_EQ(error, "");
  const std::string data = format == "c" ? "data.c" : "data.s";
  pack_block(s, b, format, data, error);
  ASSERT_EQ(error, "");
  char text[1024];
  std::snprintf(text, sizeof text,
                "#include <string.h>\n"
                "#include \"klimp.h\"\n"
                "%s\n"
                "extern const unsigned char expected[%zu];\n"
                "int main(void) {\n"
                "  unsigned char *to = (unsigned char *)0x%04X;\n"
                "  memset(to, 0xEE, sizeof expected + 1);\n"
                "  klimp_unpack(%s);\n"
                "  if (memcmp(to, expected, sizeof expected) != 0) return 1;\n"
                "  /* and not a byte further */\n"
                "  return to[sizeof expected] == 0xEE ? 0 : 2;\n"
                "}\n",
                format == "c" ? "#include \"data.h\"" : ("extern const unsigned char " + b.name + "[];").c_str(),
                b.data.size(), b.address, b.name.c_str());
  const std::string main_c = text;
  const std::string expected = packprog::c_array("expected", b.data);
  s.write("main.c", Bytes(main_c.begin(), main_c.end()));
  s.write("expected.c", Bytes(expected.begin(), expected.end()));
  ASSERT_TRUE(packprog::shell(s.dir(), "cl65 -t sim6502 -O -o program main.c expected.c " + data + " klimp.s", log)) << log;
  log.clear();
  EXPECT_TRUE(packprog::shell(s.dir(), "sim65 program", log)) << "the program found a difference: " << log;
}

std::vector<Block> c_blocks() {
  std::vector<Block> screens = example_screens();
  std::vector<Block> blocks = {screens[0], screens[2]};  // one with the text lines
  for (const Block &b : edge_blocks())
    if (b.name != "tiny") blocks.push_back(b);
  for (Block &b : blocks) b.name = packprog::Bytes(b.name.begin(), b.name.end()).empty() ? "block" : b.name;
  for (Block &b : blocks) std::transform(b.name.begin(), b.name.end(), b.name.begin(), ::tolower);
  return blocks;
}

TEST(KlimpPackCc65, CProgramsWithGeneratedCFilesOnSim65) {
  NEED_TOOL("cl65", "cc65");
  NEED_SIM65();
  for (const Block &b : c_blocks()) run_c_program(b, "c");
}

TEST(KlimpPackCc65, CProgramsWithCa65DataOnSim65) {
  NEED_TOOL("cl65", "cc65");
  NEED_SIM65();
  for (const Block &b : c_blocks()) run_c_program(b, "ca65");
}

}  // namespace

namespace {

using tapbytes::operator+;

std::map<std::string, Bytes> pictures_by_name(const std::string &dir) {
  std::map<std::string, Bytes> out;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();  // NN-NAME.png
    out[name.substr(name.find('-') + 1)] = tapbytes::read_file(e.path().string());
  }
  return out;
}

// The example program builds into an Oric TAP file as the README shows,
// and its pictures are what they should be as far as the project can see
// them: the same routine and data, run on sim65, give the screens that
// klimp-view draws from the plain records.
TEST(KlimpPackExample, BuildsForTheAtmosAndItsScreensAreThePictures) {
  NEED_TOOL("cl65", "cc65");
  NEED_SIM65();
  runklimp::Scratch s;
  const std::string source = std::string(KLIMP_SOURCE_DIR) + "/examples/program";
  const std::string pictures = std::string(KLIMP_SOURCE_DIR) + "/examples/pictures.tap";
  std::string log;
  ASSERT_TRUE(packprog::shell(s.dir(), "KLIMP_PACK='" + std::string(KLIMP_PACK_BIN) + "' PICTURES='" + pictures + "' sh '" +
                                           source + "/build.sh'",
                              log))
      << log;
  std::vector<tapbytes::Record> program;
  ASSERT_TRUE(tapbytes::parse(s.read("slides.tap"), program, 1));
  ASSERT_EQ(program.size(), 1u);
  EXPECT_EQ(program[0].start(), 0x0501);
  EXPECT_EQ(program[0].autorun(), 0xC7);

  const std::string check =
      "#include <unistd.h>\n"
      "#include \"klimp.h\"\n"
      "extern const unsigned char lines[], gradient[];\n"
      "int main(void) {\n"
      "  klimp_unpack(lines);\n"
      "  write(1, (const void *)0xA000, 8000);\n"
      "  klimp_unpack(gradient);\n"
      "  write(1, (const void *)0xA000, 8000);\n"
      "  return 0;\n"
      "}\n";
  s.write("check.c", Bytes(check.begin(), check.end()));
  ASSERT_TRUE(packprog::shell(s.dir(),
                              "cl65 -t sim6502 -O -o check check.c lines.s gradient.s klimp.s && sim65 check >screens.bin",
                              log))
      << log;
  const Bytes screens = s.read("screens.bin");
  ASSERT_EQ(screens.size(), 16000u);
  const Bytes unpacked = tapbytes::record("LINES", 0xA000, Bytes(screens.begin(), screens.begin() + 8000)) +
                         tapbytes::record("GRADIENT", 0xA000, Bytes(screens.begin() + 8000, screens.end()));
  s.write("unpacked.tap", unpacked);
  ASSERT_TRUE(packprog::shell(s.dir(),
                              "mkdir plain unpacked && '" + std::string(KLIMP_VIEW_BIN) + "' --png plain '" + pictures +
                                  "' && '" + std::string(KLIMP_VIEW_BIN) + "' --png unpacked unpacked.tap",
                              log))
      << log;
  const std::map<std::string, Bytes> plain = pictures_by_name(s.path("plain"));
  const std::map<std::string, Bytes> drawn = pictures_by_name(s.path("unpacked"));
  ASSERT_EQ(drawn.size(), 2u);
  for (const auto &[name, png] : drawn) {
    ASSERT_TRUE(plain.count(name)) << name;
    EXPECT_TRUE(plain.at(name) == png) << name << " is drawn otherwise than from the plain record";
  }
}

}  // namespace
