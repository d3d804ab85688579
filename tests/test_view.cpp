// klimp-view as a user runs it: the list, the pictures, the check, and
// what it does with files it cannot show.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "loader/routines.h"
#include "tests/cpu_machine.h"
#include "tests/support/text.h"
#include "tests/support/run_klimp.h"
#include "tests/support/scratch_entries.h"
#include "tests/support/need_sim65.h"
#include "tests/support/sim65.h"
#include "tests/support/tap_bytes.h"
#include "tools/rng.h"
#include "view/pairing.h"

namespace {

using tapbytes::Bytes;

using tapbytes::operator+;

// A screen with known cells on its first two lines and three text lines:
// line 0: red ink attribute, a full pixel byte, green paper attribute, an
// empty pixel byte, an inverted full byte, an inverted paper attribute and
// byte #20 (one pixel: bytes 32-63 are pixels, not attributes).
Bytes screen_with_text() {
  Bytes s(8160, 0x40);
  const std::uint8_t line0[] = {0x01, 0x7F, 0x12, 0x40, 0xFF, 0x92, 0x60};
  std::copy(std::begin(line0), std::end(line0), s.begin());
  s[40] = 0x7F;  // line 1 starts white on black again
  s[41] = 0x20;
  for (int y = 2; y < 200; ++y)
    for (int c = 0; c < 40; ++c) s[static_cast<size_t>(y * 40 + c)] = static_cast<std::uint8_t>((y / 8 + c / 5) % 2 ? 0x7F : 0x40);
  Bytes text(120, 0x20);
  text[0] = 'A';
  text[1] = 0x03;  // yellow ink
  text[2] = 'B';
  text[3] = 0xC1;  // 'A' inverted
  std::copy(text.begin(), text.end(), s.begin() + (0xBF68 - 0xA000));
  return s;
}

Bytes basic_program() { return tapbytes::record("HELLO", 0x0501, Bytes(27, 0x11), -1, 0x00, 0x00); }
Bytes machine_code() { return tapbytes::record("CODE", 0x4000, Bytes(16, 0xEA), -1, 0xC7, 0x80); }
Bytes plain_screen() { return tapbytes::record("PIC", 0xA000, screen_with_text()); }
Bytes stripes() {
  Bytes s(8000);
  for (size_t i = 0; i < s.size(); ++i) s[i] = (i / 40) % 4 < 2 ? 0x7F : 0x40;
  return tapbytes::record("STRIPES", 0xA000, s);
}

using runklimp::Scratch;

runklimp::Run view(const Scratch &s, const std::vector<std::string> &args) { return s.run(KLIMP_VIEW_BIN, {args}); }

// in.tap converted by the klimp executable into out.tap.
void convert(const Scratch &s, const std::vector<std::string> &options = {}) {
  ASSERT_EQ(s.run(KLIMP_BIN, runklimp::conversion(options, s.read("in.tap"))).status, 0);
}

// Every regular file in the folder after the run (hidden ones too), as
// sorted relative paths.
std::vector<std::string> files(const runklimp::Run &r) {
  std::vector<std::string> out;
  for (const auto &[name, bytes] : r.after) out.push_back(name);
  return out;
}

using text::lines;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A compressed screen record made by hand from the stored routine images:
// `stream` rebuilds the area from `area_start`, with the end marker
// `marker` at #BF40, codes in the normal order (marker + k means k copies,
// k < count) and the index addend that goes with the marker, unless
// `magic` is given. `write_from` moves the first write, `base` the four
// zero-page variables.
Bytes handmade(const std::string &name, int area_start, const Bytes &stream, int marker, int count, int magic = -1,
               int write_from = -1, int base = 0) {
  const int n = static_cast<int>(stream.size());
  const int read_at = klimp::LOOP_ROUTINE_ADDRESS - n;
  const int d = (write_from < 0 ? area_start : write_from) - 1;
  Bytes init(klimp::STORED_INIT_ROUTINE, klimp::STORED_INIT_ROUTINE + klimp::INIT_ROUTINE_SIZE);
  Bytes loop(klimp::STORED_LOOP_ROUTINE, klimp::STORED_LOOP_ROUTINE + klimp::LOOP_ROUTINE_SIZE);
  auto masked = [&](int lo, int mask, int value) {
    const bool complement = klimp::forbidden(value & 0xFF) != 0;
    init[static_cast<size_t>(lo)] = static_cast<std::uint8_t>(complement ? 255 - (value & 0xFF) : value & 0xFF);
    init[static_cast<size_t>(mask)] = complement ? 0xFF : 0x00;
  };
  masked(klimp::INIT_READ_LOW, klimp::INIT_READ_MASK, read_at);
  init[klimp::INIT_READ_HIGH] = static_cast<std::uint8_t>(read_at >> 8);
  masked(klimp::INIT_WRITE_LOW, klimp::INIT_WRITE_MASK, d);
  init[klimp::INIT_WRITE_HIGH] = static_cast<std::uint8_t>((d >> 8) + 1);
  loop[klimp::LOOP_END_MARKER] = static_cast<std::uint8_t>(marker);
  loop[klimp::LOOP_ORDER] = klimp::CLC;
  loop[klimp::LOOP_MAGIC] = static_cast<std::uint8_t>(magic >= 0 ? magic : 256 - marker);
  loop[klimp::LOOP_COUNT] = static_cast<std::uint8_t>(count);
  for (const klimp::ZeroPageOperand &z : klimp::INIT_ZERO_PAGE)
    init[static_cast<size_t>(z.offset)] = static_cast<std::uint8_t>(base + z.variable);
  for (const klimp::ZeroPageOperand &z : klimp::LOOP_ZERO_PAGE)
    loop[static_cast<size_t>(z.offset)] = static_cast<std::uint8_t>(base + z.variable);
  return tapbytes::record(name, klimp::LOOP_ROUTINE_ADDRESS - klimp::INIT_ROUTINE_SIZE - n, init + stream + loop,
                          klimp::LOOP_ROUTINE_ADDRESS + klimp::LOOP_ROUTINE_SIZE - 1, 0xC7);
}

// A stream for an area all 0x40: a literal, then a code of k copies for
// each k of `codes` (marker #41: the codes #42 upwards wrap past #FF and
// never reach #40).
Bytes blank_area_stream(const std::vector<int> &codes) {
  Bytes stream = {0x40};
  for (int k : codes) stream.push_back(static_cast<std::uint8_t>(0x41 + k));
  return stream;
}

// A record that never ends: no byte is a code, the end comes only with
// #99 (found nowhere in memory; #BF40 holds #00), and the write pointer
// starts where the read pointer does, so the decompressor copies memory
// onto itself, a byte every 53 cycles, round and round (with its variables
// at #04-#07 it survives passing over them; 200 million cycles tried).
Bytes looping_record() { return handmade("", 0xBF3F, {0x40}, 0x00, 1, 0x67, 0xBF3F, 4); }

// The numbers that follow `before` in `text`, each time it occurs.
std::vector<unsigned long long> numbers_after(const std::string &text, const std::string &before) {
  std::vector<unsigned long long> out;
  for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1))
    out.push_back(std::stoull(text.substr(at + before.size())));
  return out;
}

TEST(KlimpView, ListsEveryRecordWithItsKind) {
  Scratch s;
  ASSERT_TRUE(s.write("in.tap", basic_program() + machine_code() + plain_screen()));
  convert(s);
  std::vector<tapbytes::Record> converted;
  ASSERT_TRUE(tapbytes::parse(s.read("out.tap"), converted));
  ASSERT_EQ(converted.size(), 1u);
  // The original records and the compressed screen in one file.
  ASSERT_TRUE(s.write("all.tap", s.read("in.tap") + s.read("out.tap")));
  runklimp::Run r = view(s, {"all.tap"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 4u) << r.out;
  EXPECT_EQ(got[0], "  1  \"HELLO\"            type $00  auto-run no   #0501-#051B     27 bytes  BASIC program");
  EXPECT_EQ(got[1], "  2  \"CODE\"             type $80  auto-run yes  #4000-#400F     16 bytes  machine code");
  EXPECT_EQ(got[2], "  3  \"PIC\"              type $80  auto-run no   #A000-#BFDF   8160 bytes  HIRES screen");
  const tapbytes::Record &c = converted[0];
  char head[320];
  std::snprintf(head, sizeof head,
                "  4  \"PIC\"              type $80  auto-run yes  #%04X-#BFDF  %5zu bytes  compressed HIRES screen: "
                "%zu tape bytes against %d for the plain screen #A000-#BFDF, loads about ",
                c.start(), c.data.size(), 9 + 3 + 1 + c.data.size(), 9 + 3 + 1 + 8160);
  EXPECT_EQ(got[3].substr(0, std::strlen(head)), head);
  EXPECT_TRUE(has(got[3], "faster at fast speed and ")) << got[3];
  EXPECT_TRUE(has(got[3], "at slow speed (estimate), decompresses in ")) << got[3];

  // The cycle count is the routine's own, its final RTS included: what
  // sim65 counts for the call less a JSR to a bare RTS, plus that RTS.
  NEED_SIM65();
  sim65::Machine m;
  std::copy(c.data.begin(), c.data.end(), m.memory.begin() + c.start());
  coremachine::Both b = coremachine::run_both(m, c.start(), 2000000);
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_TRUE(has(got[3], "decompresses in " + std::to_string(b.sim65_cycles + 6) + " cycles (")) << got[3];
}

// Reads a PNG back as RGB.
struct Decoded {
  int width = 0, height = 0;
  Bytes rgb;
  std::array<int, 3> at(int x, int y) const {
    const size_t i = static_cast<size_t>((y * width + x) * 3);
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

bool read_png(const std::string &path, Decoded &d) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  d.width = static_cast<int>(image.width);
  d.height = static_cast<int>(image.height);
  d.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) return false;
  return true;
}

const std::array<int, 3> BLACK{0, 0, 0}, RED{255, 0, 0}, GREEN{0, 255, 0}, YELLOW{255, 255, 0}, BLUE{0, 0, 255},
    CYAN{0, 255, 255}, MAGENTA{255, 0, 255}, WHITE{255, 255, 255};

TEST(KlimpView, PngShowsEveryScreenAsTheOricWould) {
  Scratch s;
  ASSERT_TRUE(s.write("in.tap", basic_program() + plain_screen() + stripes()));
  convert(s);
  ASSERT_TRUE(s.write("all.tap", s.read("in.tap") + s.read("out.tap")));
  runklimp::Run r = view(s, {"--png", "pics", "--square-pixels", "all.tap"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Records 2 and 3 plain, 4 and 5 their compressed forms; no picture of
  // the BASIC program.
  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(s.path("pics"))) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files, (std::vector<std::string>{"02-PIC.png", "03-STRIPES.png", "04-PIC.png", "05-STRIPES.png"}));

  Decoded plain, packed, striped, striped_packed;
  ASSERT_TRUE(read_png(s.path("pics/02-PIC.png"), plain));
  ASSERT_TRUE(read_png(s.path("pics/04-PIC.png"), packed));
  ASSERT_TRUE(read_png(s.path("pics/03-STRIPES.png"), striped));
  ASSERT_TRUE(read_png(s.path("pics/05-STRIPES.png"), striped_packed));
  EXPECT_EQ(plain.width, 240);
  EXPECT_EQ(plain.height, 224);  // with the text lines
  EXPECT_EQ(striped.width, 240);
  EXPECT_EQ(striped.height, 200);
  // The rebuilt screens look exactly like the plain ones.
  EXPECT_EQ(packed.height, plain.height);
  EXPECT_TRUE(packed.rgb == plain.rgb);
  EXPECT_TRUE(striped_packed.rgb == striped.rgb);

  struct Pixel {
    int x, y;
    std::array<int, 3> colour;
    const char *why;
  };
  const Pixel pixels[] = {
      {0, 0, BLACK, "ink attribute: paper"},
      {6, 0, RED, "pixel in the new ink"},
      {12, 0, GREEN, "paper attribute shows its new paper"},
      {18, 0, GREEN, "empty pixel byte: paper"},
      {24, 0, CYAN, "inverted ink (red xor 7)"},
      {30, 0, MAGENTA, "inverted paper attribute (green xor 7)"},
      {36, 0, RED, "byte #60: bit 5 is the leftmost pixel"},
      {37, 0, GREEN, "byte #60: the others paper"},
      {0, 1, WHITE, "each line starts with white ink"},
      {6, 1, WHITE, "byte #20 is a pixel byte"},
      {7, 1, BLACK, "and black paper"},
      {3, 200, WHITE, "top of the A"},
      {0, 200, BLACK, "left column of a cell is blank"},
      {6, 200, BLACK, "ink attribute cell"},
      {13, 200, YELLOW, "B in yellow"},
      {18 + 3, 200, BLUE, "inverted A: yellow ink shows blue"},
      {18 + 0, 200, WHITE, "and black paper white"},
  };
  for (const Pixel &p : pixels) EXPECT_EQ(plain.at(p.x, p.y), p.colour) << p.x << "," << p.y << ": " << p.why;

  // By default at the Oric's pixel shape, 10:9: each line three times,
  // the columns in turn 4, 3 and 3 pixels wide (written out here as the
  // oracle), with the picture's own colours only.
  r = view(s, {"--png", "shaped", "all.tap"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "shaped/02-PIC.png: record 2 \"PIC\", HIRES screen, 800x672")) << r.out;
  EXPECT_TRUE(has(r.out, "shaped/05-STRIPES.png: record 5 \"STRIPES\", compressed HIRES screen, 800x600")) << r.out;
  for (const auto &[name, square] : {std::pair{"02-PIC", &plain}, {"05-STRIPES", &striped}}) {
    SCOPED_TRACE(name);
    Decoded shaped;
    ASSERT_TRUE(read_png(s.path(std::string("shaped/") + name + ".png"), shaped));
    ASSERT_EQ(shaped.width, 800);
    ASSERT_EQ(shaped.height, square->height * 3);
    auto column = [](int x) { return x / 10 * 3 + (x % 10 < 4 ? 0 : x % 10 < 7 ? 1 : 2); };
    int wrong = 0;
    for (int y = 0; y < shaped.height; ++y)
      for (int x = 0; x < shaped.width; ++x) wrong += shaped.at(x, y) != square->at(column(x), y / 3);
    EXPECT_EQ(wrong, 0);
  }
}

// Pictures are written as the file is read, one screen at a time: the
// first one is there while the rest of the file has not even arrived.
TEST(KlimpView, PicturesAreWrittenAsTheFileIsRead) {
  Scratch s;
  ASSERT_EQ(mkfifo(s.path("in.tap").c_str(), 0600), 0);
  runklimp::Run r;
  std::thread viewer([&] { r = view(s, {"--png", "pics", "in.tap"}); });
  std::FILE *feed = std::fopen(s.path("in.tap").c_str(), "wb");
  ASSERT_NE(feed, nullptr);
  const Bytes first = stripes(), second = plain_screen();
  std::fwrite(first.data(), 1, first.size(), feed);
  std::fflush(feed);
  bool seen = false;
  for (int i = 0; i < 400 && !seen; ++i) {
    seen = std::filesystem::exists(s.path("pics/01-STRIPES.png"));
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen) << "no picture while the file was still being written";
  std::fwrite(second.data(), 1, second.size(), feed);
  std::fclose(feed);
  viewer.join();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(files(r), (std::vector<std::string>{"pics/01-STRIPES.png", "pics/02-PIC.png"}));
}

// Whatever stands at a picture's name is replaced, never written through:
// each picture goes into a new file of its own in the folder, renamed into
// place.
TEST(KlimpView, PicturesReplaceWhatStandsAtTheirName) {
  const mode_t mask = umask(0);
  umask(mask);
  struct Case {
    const char *what;
    std::function<void(const Scratch &)> before;  // puts something at pics/01-STRIPES.png
    bool device = false;                           // the folder holds a device node "full"
  } cases[] = {
      {"a link to a file",
       [](const Scratch &s) { std::filesystem::create_symlink("../target.txt", s.path("pics/01-STRIPES.png")); }},
      {"a link to nowhere, out of the folder",
       [](const Scratch &s) { std::filesystem::create_symlink("../outside.png", s.path("pics/01-STRIPES.png")); }},
      // The folder's own device node, made only by root.
      {"a link to a device",
       [](const Scratch &s) {
         if (geteuid() != 0) return;
         ASSERT_TRUE(scratchentries::make(s, {"full", scratchentries::Kind::full_device}));
         std::filesystem::create_symlink("../full", s.path("pics/01-STRIPES.png"));
       },
       true},
      {"an old picture", [](const Scratch &s) { ASSERT_TRUE(s.write("pics/01-STRIPES.png", {1, 2, 3})); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.device && geteuid() != 0) {
      std::printf("passed over without root (it makes a device node): %s\n", c.what);
      continue;
    }
    Scratch s;
    ASSERT_TRUE(s.write("in.tap", stripes()));
    ASSERT_TRUE(s.write("target.txt", {'k', 'e', 'e', 'p'}));
    std::filesystem::create_directory(s.path("pics"));
    c.before(s);
    runklimp::Run r = view(s, {"--png", "pics", "in.tap"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "pics/01-STRIPES.png: record 1 \"STRIPES\"")) << r.out;
    if (c.device) {
      EXPECT_TRUE(scratchentries::still_there(s, {"full", scratchentries::Kind::full_device}));
    }
    EXPECT_EQ(files(r), (std::vector<std::string>{"in.tap", "pics/01-STRIPES.png", "target.txt"}));
    EXPECT_EQ(r.file("target.txt"), (Bytes{'k', 'e', 'e', 'p'}));
    struct stat st;
    ASSERT_EQ(lstat(s.path("pics/01-STRIPES.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    Decoded d;
    EXPECT_TRUE(read_png(s.path("pics/01-STRIPES.png"), d));
  }
}

// A device standing at a picture's name is no file of the program's: the
// picture goes into it, and it stays the device it was.
TEST(KlimpView, ADeviceAtAPicturesNameIsWrittenIntoAndStays) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node in the scratch folder needs root";
  const struct {
    scratchentries::Kind kind;
    int status;
    const char *says;
  } cases[] = {
      {scratchentries::Kind::null_device, 0, "pics/01-STRIPES.png: record 1 \"STRIPES\""},
      {scratchentries::Kind::full_device, 3, "pics/01-STRIPES.png: cannot write: "},
  };
  for (const auto &c : cases) {
    Scratch s;
    ASSERT_TRUE(s.write("in.tap", stripes()));
    std::filesystem::create_directory(s.path("pics"));
    ASSERT_TRUE(scratchentries::make(s, {"pics/01-STRIPES.png", c.kind}));
    runklimp::Run r = view(s, {"--png", "pics", "in.tap"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, c.says)) << r.out << r.err;
    EXPECT_TRUE(scratchentries::still_there(s, {"pics/01-STRIPES.png", c.kind}));
    EXPECT_EQ(files(r), (std::vector<std::string>{"in.tap"}));
  }
}

TEST(KlimpView, CheckPassesOnARealConversion) {
  Scratch s;
  // Two screens of the same name with a dropped screen between them: the
  // pairing goes by order and name.
  Bytes noise(8000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7 + i / 3);
  ASSERT_TRUE(s.write("in.tap", basic_program() + plain_screen() + tapbytes::record("PIC", 0xA000, noise) + stripes() +
                                    tapbytes::record("PIC", 0xA000, screen_with_text())));
  for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"-k"}, {"-r9C"}}) {
    SCOPED_TRACE(options.empty() ? "no option" : options[0]);
    convert(s, options);
    runklimp::Run r = view(s, {"--check", "in.tap", "out.tap"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "\"PIC\" (compressed): same as original record 2, #A000-#BFDF, rebuilt in ")) << r.out;
    EXPECT_TRUE(has(r.out, "\"STRIPES\" (compressed): same as original record 4, #A000-#BF3F")) << r.out;
    EXPECT_TRUE(has(r.out, "\"PIC\" (compressed): same as original record 5")) << r.out;
    if (options.empty()) {
      EXPECT_TRUE(has(r.out, "original record 3 \"PIC\": not in the converted file")) << r.out;
      EXPECT_TRUE(has(r.out, "3 screens checked, 0 different")) << r.out;
    }
    if (!options.empty() && options[0] == "-k") {
      EXPECT_TRUE(has(r.out, "\"PIC\" (plain): same as original record 3, #A000-#BF3F")) << r.out;
    }
  }
  // The examples shipped with the project.
  const std::string examples = std::string(KLIMP_SOURCE_DIR) + "/examples/pictures.tap";
  ASSERT_EQ(s.run(KLIMP_BIN, {{examples, "ex.tap"}}).status, 0);
  runklimp::Run r = view(s, {"--check", examples, "ex.tap"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, " 0 different")) << r.out;
}

// Original screens the converted file lacks are counted in the summary;
// with --all (for a file converted with -k) any of them fails the check.
TEST(KlimpView, CheckCountsTheScreensThatAreMissing) {
  Scratch s;
  Bytes noise(8000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7 + i / 3);
  ASSERT_TRUE(s.write("in.tap", plain_screen() + stripes() + tapbytes::record("NOISE", 0xA000, noise) + tapbytes::record("LAST", 0xA000, Bytes(8000, 0x7F))));
  convert(s, {"-k"});
  std::filesystem::rename(s.path("out.tap"), s.path("kept.tap"));
  convert(s);
  std::vector<tapbytes::Record> kept;
  ASSERT_TRUE(tapbytes::parse(s.read("kept.tap"), kept));
  ASSERT_EQ(kept.size(), 4u);
  // Only the first record of the -k conversion is left.
  const tapbytes::Record &k = kept[0];
  ASSERT_TRUE(s.write("lost.tap", tapbytes::record(k.name, k.start(), k.data, k.end(), k.autorun(), k.header[2])));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *summary;
    std::vector<const char *> missing;  // original records reported not in the converted file
  } cases[] = {
      {{"--check", "in.tap", "lost.tap"}, 0, "1 screen checked, 0 different, 3 not in the converted file",
       {"2 \"STRIPES\"", "3 \"NOISE\"", "4 \"LAST\""}},
      {{"--check", "--all", "in.tap", "lost.tap"}, 1, "1 screen checked, 0 different, 3 not in the converted file",
       {"2 \"STRIPES\"", "3 \"NOISE\"", "4 \"LAST\""}},
      {{"--check", "in.tap", "out.tap"}, 0, "3 screens checked, 0 different, 1 not in the converted file",
       {"3 \"NOISE\""}},
      {{"--check", "--all", "in.tap", "out.tap"}, 1, "3 screens checked, 0 different, 1 not in the converted file",
       {"3 \"NOISE\""}},
      {{"--check", "--all", "in.tap", "kept.tap"}, 0, "4 screens checked, 0 different, 0 not in the converted file",
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1] + (c.args.size() == 4 ? " --all" : ""));
    runklimp::Run r = view(s, c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(lines(r.out).back(), c.summary) << r.out;
    size_t reported = 0;
    for (const std::string &line : lines(r.out)) reported += has(line, ": not in the converted file");
    EXPECT_EQ(reported, c.missing.size()) << r.out;
    for (const char *m : c.missing)
      EXPECT_TRUE(has(r.out, std::string("original record ") + m + ": not in the converted file")) << r.out;
  }
}

// Names repeat (here every name is empty): each converted screen takes the
// next original of its name that it rebuilds exactly, so the screens the
// conversion dropped in between are missing, not different. When none
// matches, the difference is shown against the first original of the name.
TEST(KlimpView, CheckPairsRepeatedNamesByTheirBytes) {
  Scratch s;
  auto noise = [](int seed) {
    Bytes b(8000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 3 + static_cast<size_t>(seed));
    return b;
  };
  Bytes striped(8000);
  for (size_t i = 0; i < striped.size(); ++i) striped[i] = (i / 40) % 4 < 2 ? 0x7F : 0x40;
  ASSERT_TRUE(s.write("in.tap", tapbytes::record("", 0xA000, striped) + tapbytes::record("", 0xA000, noise(0)) + tapbytes::record("", 0xA000, Bytes(8000, 0x7F)) + tapbytes::record("", 0xA000, noise(1)) + tapbytes::record("", 0xA000, screen_with_text())));
  convert(s);
  const Bytes good = s.read("out.tap");
  std::vector<tapbytes::Record> out;
  ASSERT_TRUE(tapbytes::parse(good, out));
  ASSERT_EQ(out.size(), 3u);  // the two noise screens were dropped
  Bytes bad = good;
  bad[6 + 9 + 1 + out[0].data.size() + 6 + 9 + 1 + 28] ^= 0x01;  // record 2's first encoded byte
  ASSERT_TRUE(s.write("bad.tap", bad));
  struct Case {
    const char *converted;
    int status;
    std::vector<const char *> lines;  // in this order
  } cases[] = {
      {"out.tap", 0,
       {"converted record 1 \"\" (compressed): same as original record 1, ",
        "original record 2 \"\": not in the converted file",
        "converted record 2 \"\" (compressed): same as original record 3, ",
        "original record 4 \"\": not in the converted file",
        "converted record 3 \"\" (compressed): same as original record 5, ",
        "3 screens checked, 0 different, 2 not in the converted file"}},
      {"bad.tap", 1,
       {"converted record 1 \"\" (compressed): same as original record 1, ",
        "converted record 2 \"\" (compressed): DIFFERENT from original record 2: ",
        "original record 3 \"\": not in the converted file",
        "original record 4 \"\": not in the converted file",
        "converted record 3 \"\" (compressed): same as original record 5, ",
        "3 screens checked, 1 different, 2 not in the converted file"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.converted);
    runklimp::Run r = view(s, {"--check", "in.tap", c.converted});
    EXPECT_EQ(r.status, c.status) << r.out;
    const std::vector<std::string> got = lines(r.out);
    ASSERT_EQ(got.size(), c.lines.size()) << r.out;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].substr(0, std::strlen(c.lines[i])), c.lines[i]);
  }
}

// The originals are read ahead only so far: a partner up to WINDOW screens
// ahead is found, one further on is not (and the line says why), which
// keeps memory bounded whatever the original holds.
TEST(KlimpView, CheckReadsTheOriginalAheadOnlySoFar) {
  Scratch s;
  const Bytes partner = tapbytes::record("T", 0xBF3F, {0x41});
  ASSERT_TRUE(s.write("converted.tap", partner));
  struct Case {
    size_t before;  // originals of the same name, not the partner, in front of it
    int status;
    std::string verdict;
    std::string summary;
  } cases[] = {
      {view::WINDOW - 1, 0, "converted record 1 \"T\" (plain): same as original record " +
                                std::to_string(view::WINDOW) + ", #BF3F-#BF3F",
       "1 screen checked, 0 different, " + std::to_string(view::WINDOW - 1) + " not in the converted file"},
      {view::WINDOW, 1, "converted record 1 \"T\" (plain): DIFFERENT from original record 1: not the same record as "
                        "the original (none matches among the next " + std::to_string(view::WINDOW) +
                        " original screens)",
       "1 screen checked, 1 different, " + std::to_string(view::WINDOW) + " not in the converted file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before);
    Bytes original;
    for (size_t i = 0; i < c.before; ++i) original = original + tapbytes::record("T", 0xBF3F, {0x40});
    ASSERT_TRUE(s.write("original.tap", original + partner));
    runklimp::Run r = view(s, {"--check", "original.tap", "converted.tap"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(has(r.out, c.verdict + "\n")) << r.out.substr(r.out.size() - 300);
    EXPECT_EQ(lines(r.out).back(), c.summary);
  }
}

// The converted file with one byte changed: where it lands decides how the
// damage shows.
TEST(KlimpView, CheckFailsOnATamperedConversion) {
  Scratch s;
  ASSERT_TRUE(s.write("in.tap", plain_screen() + stripes()));
  convert(s);
  const Bytes good = s.read("out.tap");
  std::vector<tapbytes::Record> records;
  ASSERT_TRUE(tapbytes::parse(good, records));
  ASSERT_EQ(records.size(), 2u);
  const size_t first_data = 6 + 9 + 4;  // lead-in, header, "PIC" and its 0
  const size_t n = records[0].data.size() - 68 - 120;
  struct Case {
    const char *what;
    size_t offset;   // into the file
    int value;
    const char *expect;
  } cases[] = {
      {"first encoded byte", first_data + 28, 0x41, "DIFFERENT from original record 1: "},
      {"a text line byte", first_data + 28 + n + 40 + 5, 'Z', "bytes differ, the first at #BF6D"},
      {"the start routine's write pointer", first_data + 17, 0x9F, "rebuilt from #9F00, the original starts at #A000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    bad[c.offset] = static_cast<std::uint8_t>(c.value);
    ASSERT_NE(bad, good);
    ASSERT_TRUE(s.write("bad.tap", bad));
    runklimp::Run r = view(s, {"--check", "in.tap", "bad.tap"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, c.expect)) << r.out;
    EXPECT_TRUE(has(r.out, "\"STRIPES\" (compressed): same as original record 2")) << r.out;
    EXPECT_TRUE(has(r.out, "2 screens checked, 1 different")) << r.out;
  }
}

// A record that looks like a compressed screen but whose code cannot run
// to its end: reported, no picture for it, the others still drawn.
TEST(KlimpView, ARecordThatCannotRunIsReportedAndNotDrawn) {
  Scratch s;
  ASSERT_TRUE(s.write("in.tap", plain_screen() + stripes()));
  convert(s);
  Bytes bad = s.read("out.tap");
  std::vector<tapbytes::Record> records;
  ASSERT_TRUE(tapbytes::parse(bad, records));
  // The start routine's read pointer high byte (its LDA #hi operand) sent
  // to page #02: the decompressor reads JAM bytes from there on.
  const size_t first_data = 6 + 9 + 4;
  bad[first_data + 7] = 0x02;
  ASSERT_TRUE(s.write("bad.tap", bad));
  runklimp::Run r = view(s, {"--png", "pics", "bad.tap"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.err, "klimp-view: bad.tap: record 1 \"PIC\" cannot be rebuilt: ")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(s.path("pics/01-PIC.png")));
  EXPECT_TRUE(std::filesystem::exists(s.path("pics/02-STRIPES.png")));
  r = view(s, {"bad.tap"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.out, "compressed HIRES screen: cannot rebuild: ")) << r.out;
  r = view(s, {"--check", "in.tap", "bad.tap"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.out, "DIFFERENT from original record 1: cannot rebuild: ")) << r.out;
}

// Each record's code runs for a bounded number of cycles: just above what
// the most demanding well-formed record needs, so that every real record
// rebuilds and a looping one stops soon.
TEST(KlimpView, RecordCodeRunsWithinItsBound) {
  Scratch s;
  // The converter's most demanding record: the largest area, all literals
  // but for one run that saves just enough room (n = 7932, n + 68 < 8001).
  Bytes literals(8001);
  for (size_t i = 0; i < literals.size(); ++i) literals[i] = i < 71 ? 0x40 : static_cast<std::uint8_t>(0x41 + i % 2);
  ASSERT_TRUE(s.write("in.tap", tapbytes::record("LIT", 0x9FFF, literals)));
  convert(s);
  ASSERT_EQ(s.read("out.tap").size(), 6 + 9 + 4 + 8000u);
  // Any stream of that length: a literal, then only codes, nearly all of
  // them one copy, the costliest byte there is (40 + 19 cycles).
  std::vector<int> codes(7931, 1);
  std::fill(codes.begin(), codes.begin() + 69, 2);
  ASSERT_TRUE(s.write("worst.tap", handmade("WORST", 0x9FFF, blank_area_stream(codes), 0x41, 3)));
  ASSERT_TRUE(s.write("blank.tap", tapbytes::record("WORST", 0x9FFF, Bytes(8001, 0x40))));
  ASSERT_TRUE(s.write("all.tap", s.read("out.tap") + s.read("worst.tap") + looping_record()));

  runklimp::Run r = view(s, {"all.tap"});
  EXPECT_EQ(r.status, 1) << r.out;
  const std::vector<unsigned long long> cycles = numbers_after(r.out, "decompresses in ");
  const std::vector<unsigned long long> limit = numbers_after(r.out, "cannot rebuild: cycle limit of ");
  ASSERT_EQ(cycles.size(), 2u) << r.out;
  ASSERT_EQ(limit.size(), 1u) << r.out;
  EXPECT_GT(cycles[1], cycles[0]);
  EXPECT_LT(cycles[1], limit[0]);
  EXPECT_LE(limit[0], cycles[1] + cycles[1] / 100) << "a looping record runs far longer than any real one";
  // Both rebuild their screens exactly.
  EXPECT_EQ(view(s, {"--check", "in.tap", "out.tap"}).status, 0);
  r = view(s, {"--check", "blank.tap", "worst.tap"});
  EXPECT_EQ(r.status, 0) << r.out;
}

// The whole file has a budget of cycles that grows with its size: a file
// of looping records stops long before each has run its bound, and the
// records that need the most cycles for their size are never cut.
TEST(KlimpView, AFileHasACycleBudget) {
  Scratch s;
  Bytes loops;
  for (int i = 0; i < 300; ++i) loops = loops + looping_record();
  ASSERT_TRUE(s.write("loops.tap", loops));
  runklimp::Run r = view(s, {"loops.tap"});
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(lines(r.out).size(), 300u) << r.out;
  for (const std::string &line : lines(r.out)) ASSERT_TRUE(has(line, ": cannot rebuild: ")) << line;
  std::vector<unsigned long long> ran = numbers_after(r.out, "cannot rebuild: cycle limit of ");
  ASSERT_FALSE(ran.empty());
  const unsigned long long bound = ran[0];
  const std::vector<unsigned long long> cut = numbers_after(r.out, "cannot rebuild: stopped after ");
  ran.insert(ran.end(), cut.begin(), cut.end());
  ASSERT_EQ(ran.size(), 300u) << r.out;
  unsigned long long total = 0;
  for (unsigned long long c : ran) total += c;
  // A few milliseconds a kilobyte on the 6502 core, where each record on
  // its own would have run its whole bound.
  EXPECT_LE(total, bound + 2000 * loops.size()) << total;
  EXPECT_TRUE(has(r.out, "the file's budget")) << r.out;

  // The most cycles for the fewest tape bytes: the largest area in one
  // value from the fewest codes (runs of 191, an empty name), as the
  // converter writes them and by hand with the longest codes there are.
  Bytes blanks, blank_area(8001, 0x40);
  for (int i = 0; i < 150; ++i) blanks = blanks + tapbytes::record("", 0x9FFF, blank_area);
  ASSERT_TRUE(s.write("in.tap", blanks));
  convert(s);
  std::vector<int> codes(41, 191);
  codes.push_back(169);
  const Bytes fewest = handmade("", 0x9FFF, blank_area_stream(codes), 0x41, 192);
  Bytes dense = s.read("out.tap");
  for (int i = 0; i < 150; ++i) dense = dense + fewest;
  ASSERT_TRUE(s.write("dense.tap", dense));
  r = view(s, {"dense.tap"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(numbers_after(r.out, "decompresses in ").size(), 300u) << r.out;
  EXPECT_FALSE(has(r.out, "cannot rebuild")) << r.out;
}

// A file that is no TAP file from its first bytes is refused before
// anything is shown or written. A bad record further on ends the run where
// it stands: what was shown stays shown (the list lines, the complete
// pictures of the screens before it), then the error, exit status 2.
TEST(KlimpView, FilesThatAreNoTapFilesGetAnErrorAndNothingIsWritten) {
  Bytes cut = plain_screen();
  cut.resize(cut.size() - 100);
  struct Case {
    const char *what;
    Bytes bytes;
    const char *why;
    size_t listed;                    // list lines before the error
    std::vector<std::string> drawn;   // files in pics/ after --png pics in.tap
  } cases[] = {
      {"empty file", {}, "does not begin with a lead-in", 0, {}},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "does not begin with a lead-in", 0, {}},
      {"lead-in only", {0x16, 0x16, 0x16}, "holds no record", 0, {}},
      {"record cut short", cut, "record 1 is cut short", 0, {}},
      {"end before start", tapbytes::record("X", 0xA000, Bytes(4, 0), 0x9000), "record 1 ends (#9000) before it starts (#A000)", 0, {}},
      {"second record cut short", stripes() + Bytes(cut.begin(), cut.begin() + 12), "record 2 is cut short", 1,
       {"01-STRIPES.png"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    ASSERT_TRUE(s.write("in.tap", c.bytes));
    ASSERT_TRUE(s.write("good.tap", stripes()));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"in.tap"}, {"--png", "pics", "in.tap"}, {"--check", "good.tap", "in.tap"},
          {"--check", "in.tap", "good.tap"}}) {
      SCOPED_TRACE(args[0]);
      runklimp::Run r = view(s, args);
      EXPECT_EQ(r.status, 2) << r.err;
      ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
      EXPECT_EQ(r.err.rfind("klimp-view: in.tap: not a TAP file that can be shown: ", 0), 0u) << r.err;
      EXPECT_TRUE(has(r.err, c.why)) << r.err;
      if (args.size() == 1) {
        EXPECT_EQ(lines(r.out).size(), c.listed) << r.out;
      }
      std::vector<std::string> want = {"good.tap", "in.tap"};
      if (args[0] == "--png")
        for (const std::string &f : c.drawn) want.push_back("pics/" + f);
      EXPECT_EQ(files(r), want);
      // A picture left behind is whole.
      for (const std::string &f : c.drawn) {
        Decoded d;
        if (args[0] == "--png") {
          EXPECT_TRUE(read_png(s.path("pics/" + f), d)) << f;
        }
      }
      std::filesystem::remove_all(s.path("pics"));
    }
  }
}


// Output that cannot be written has a status of its own (3), apart from a
// bad command line or input (2), and names the path and the reason.
// A failed write leaves no part of its picture behind, under any name; the
// pictures written before it stay.
TEST(KlimpView, PicturesThatCannotBeWrittenGetTheirOwnStatus) {
  struct Case {
    const char *what;
    void (*prepare)(const Scratch &);
    long file_size_limit;
    const char *expect;
    std::vector<std::string> files;  // every file after the run
  } cases[] = {
      {"the folder's name is taken by a file", [](const Scratch &s) { ASSERT_TRUE(s.write("pics", Bytes{1})); }, 0,
       "klimp-view: pics: cannot create the folder: ", {"in.tap", "pics"}},
      {"a picture's name is taken by a folder",
       [](const Scratch &s) { std::filesystem::create_directories(s.path("pics/02-STRIPES.png")); }, 0,
       "klimp-view: pics/02-STRIPES.png: cannot write: ", {"in.tap", "pics/01-PIC.png"}},
      // As a full disk would: a picture written through a link to /dev/full
      // is no longer possible, a link is replaced (see above).
      {"the file size limit is reached", [](const Scratch &) {}, 300,
       "klimp-view: pics/01-PIC.png: cannot write: File too large", {"in.tap"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    ASSERT_TRUE(s.write("in.tap", plain_screen() + stripes()));
    c.prepare(s);
    runklimp::Run r = s.run(KLIMP_VIEW_BIN, {{"--png", "pics", "in.tap"}, {}, c.file_size_limit});
    EXPECT_EQ(r.status, 3) << r.err;
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind(c.expect, 0), 0u) << r.err;
    EXPECT_EQ(files(r), c.files);
  }
}


// A screen of noise, text lines included: its picture hardly compresses,
// so writing it takes longer than rebuilding it.
Bytes noise_screen(seeded::Rng &rng, int number) {
  Bytes s(8160);
  for (std::uint8_t &b : s) b = static_cast<std::uint8_t>(rng.byte());
  return tapbytes::record("NOISE" + std::to_string(number), 0xA000, s);
}

// True when `dir` holds a hidden file: a picture being written.
bool picture_in_flight(const std::string &dir) {
  std::error_code ec;
  for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string()[0] == '.') return true;
  return false;
}

// A stopping signal while a picture is being written ends the program by
// that signal, and its temporary file goes with it; the pictures finished
// before stay, whole. So does a message to a pipe whose reader has gone
// (`| head`): SIGPIPE, as for any program.
TEST(KlimpView, AStopSignalLeavesNoPartPictureBehind) {
  seeded::Rng rng(11);
  Bytes file;
  for (int i = 1; i <= 200; ++i) file = file + noise_screen(rng, i);
  struct Stop {
    int sig;
    bool sent;  // else raised by the lines printed, standard output's reader gone
    bool twice = false;  // sent again at once, as `timeout` does
  };
  // Every signal whose default action ends the program.
  const Stop stops[] = {{SIGINT, true},  {SIGTERM, true}, {SIGHUP, true},  {SIGPIPE, true},
                        {SIGPIPE, false}, {SIGQUIT, true}, {SIGALRM, true}, {SIGXCPU, true},
                        {SIGUSR1, true},  {SIGUSR2, true}, {SIGTERM, true, true}};
  for (const Stop &stop : stops) {
    SCOPED_TRACE(std::string(strsignal(stop.sig)) +
                 (stop.sent ? (stop.twice ? " sent twice" : " sent") : " from the reader gone"));
    Scratch s;
    ASSERT_TRUE(s.write("in.tap", file));
    std::string problem;
    runklimp::Start start;
    start.stdout_reader_gone = !stop.sent;
    if (stop.sent)
      start.while_running = [&](pid_t pid) {
        problem = runklimp::signal_while_writing(
            pid, stop.sig, [&] { return picture_in_flight(s.path("pics")); }, stop.twice);
      };
    const runklimp::Run r = s.run(KLIMP_VIEW_BIN, {{"--png", "pics", "in.tap"}, {}, start});
    ASSERT_EQ(problem, "");
    EXPECT_EQ(r.status, 128 + stop.sig) << r.out;
    for (const std::string &f : files(r)) {
      if (f == "in.tap") continue;
      const std::string name = std::filesystem::path(f).filename().string();
      EXPECT_NE(name[0], '.') << "left behind: " << f;
      Decoded d;
      EXPECT_TRUE(name[0] == '.' || read_png(s.path(f), d)) << f;
    }
  }
}

// Asked for, the usage is no error; its text matches the man page (the
// install test checks that every option the page lists is in it).
TEST(KlimpView, HelpPrintsTheUsageAndExitsZero) {
  Scratch s;
  for (const char *arg : {"-h", "--help"}) {
    SCOPED_TRACE(arg);
    runklimp::Run r = view(s, {arg});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("Usage: klimp-view FILE.tap", 0), 0u) << r.out;
    for (const char *part :
         {"--png DIR [--square-pixels] FILE.tap", "--check [--all] ORIGINAL.tap CONVERTED.tap", "-h | --help", "--version",
          "Exit status: "})
      EXPECT_TRUE(has(r.out, part)) << part << "\n" << r.out;
  }
}

// The command line and the inputs that cannot be used (status 2), apart
// from outputs that cannot be written (3): one error line on standard
// error, "klimp-view: FILE: reason", and nothing on standard output.
TEST(KlimpView, CommandLineTable) {
  struct Row {
    std::vector<std::string> args;
    runklimp::Files before;
    int status;
    std::string out;  // standard output, whole
    std::string err;  // standard error, its beginning
    std::vector<std::string> after;
  } rows[] = {
      {{"--png", "", "in.tap"}, {{"in.tap", stripes()}}, 2, "",
       "klimp-view: --png needs a folder name, not an empty one (klimp-view --help)\n", {"in.tap"}},
      {{"--version"}, {}, 0, "klimp-view " KLIMP_VERSION_TEXT " (" KLIMP_VERSION_DATE ")\n", "", {}},
      {{"missing.tap"}, {}, 2, "", "klimp-view: missing.tap: cannot open: No such file or directory\n", {}},
      {{"--png", "pics", "missing.tap"}, {}, 2, "", "klimp-view: missing.tap: cannot open: ", {}},
      {{"--check", "in.tap", "missing.tap"}, {{"in.tap", stripes()}}, 2, "", "klimp-view: missing.tap: cannot open: ",
       {"in.tap"}},
      {{"in.tap"}, {{"in.tap", {'h', 'i', '\n'}}}, 2, "",
       "klimp-view: in.tap: not a TAP file that can be shown: it does not begin with a lead-in (bytes #16 then #24)\n",
       {"in.tap"}},
      {{"--png", "pics", "in.tap"}, {{"in.tap", stripes()}, {"pics", {1}}}, 3, "",
       "klimp-view: pics: cannot create the folder: ", {"in.tap", "pics"}},
      {{}, {}, 2, "", "klimp-view: give one TAP file (klimp-view --help)\n", {}},
      {{"a.tap", "b.tap"}, {}, 2, "", "klimp-view: give one TAP file (klimp-view --help)\n", {}},
      {{"--bad", "a.tap"}, {}, 2, "", "klimp-view: unknown option --bad (klimp-view --help)\n", {}},
      {{"--png"}, {}, 2, "", "klimp-view: --png needs a folder (klimp-view --help)\n", {}},
      {{"--png", "x.tap"}, {}, 2, "", "klimp-view: give one TAP file (klimp-view --help)\n", {}},
      {{"--png", "a", "--png", "b", "x.tap"}, {}, 2, "", "klimp-view: --png is given twice (klimp-view --help)\n", {}},
      {{"--png", "a", "--check", "x.tap", "y.tap"}, {}, 2, "",
       "klimp-view: give --png or --check, not both (klimp-view --help)\n", {}},
      {{"--square-pixels", "x.tap"}, {}, 2, "", "klimp-view: --square-pixels is for --png (klimp-view --help)\n", {}},
      {{"--check", "a.tap"}, {}, 2, "",
       "klimp-view: --check needs two files, ORIGINAL.tap and CONVERTED.tap (klimp-view --help)\n", {}},
      {{"--check", "--all", "a.tap"}, {}, 2, "",
       "klimp-view: --check needs two files, ORIGINAL.tap and CONVERTED.tap (klimp-view --help)\n", {}},
      {{"--all", "a.tap", "b.tap"}, {}, 2, "", "klimp-view: --all is for --check (klimp-view --help)\n", {}},
      {{"--help", "x.tap"}, {}, 2, "", "klimp-view: --help goes alone (klimp-view --help)\n", {}},
      {{"x.tap", "--version"}, {}, 2, "", "klimp-view: --version goes alone (klimp-view --help)\n", {}},
  };
  for (const Row &row : rows) {
    std::string trace;
    for (const std::string &a : row.args) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    Scratch s;
    const runklimp::Run r = s.run(KLIMP_VIEW_BIN, {row.args, row.before});
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, row.out);
    if (row.err.empty()) EXPECT_EQ(r.err, "");
    else EXPECT_EQ(r.err.substr(0, row.err.size()), row.err);
    EXPECT_EQ(lines(r.err).size(), row.err.empty() ? 0u : 1u) << r.err;
    EXPECT_EQ(files(r), row.after);
  }
  // Options may come in any order around the folder and the files.
  Scratch s;
  ASSERT_TRUE(s.write("in.tap", stripes()));
  runklimp::Run r = s.run(KLIMP_VIEW_BIN, {{"--square-pixels", "in.tap", "--png", "pics"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "pics/01-STRIPES.png: record 1 \"STRIPES\", HIRES screen, 240x200\n");
}

// Names go to the terminal with each control byte as '?' in every
// message: the list, the pictures and the check.
TEST(KlimpView, ControlBytesOfNamesPrintAsQuestionMarks) {
  Scratch s;
  const std::string name = "\x1B]0;T\x07\r\x7F\x9B\xA0";
  ASSERT_TRUE(s.write("in.tap", tapbytes::record(name, 0xA000, screen_with_text())));
  convert(s);
  const std::string shown = "\"?]0;T????\xA0\"";
  const std::vector<std::vector<std::string>> runs = {
      {"in.tap"}, {"out.tap"}, {"--png", "pics", "out.tap"}, {"--check", "in.tap", "out.tap"}};
  for (const std::vector<std::string> &args : runs) {
    SCOPED_TRACE(args[0]);
    runklimp::Run r = view(s, args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, shown)) << r.out;
    for (char ch : r.out + r.err) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_FALSE((b < 32 && b != '\n') || (b >= 127 && b < 160)) << "byte " << int{b} << " in " << r.out;
    }
  }
}

}  // namespace
