// klimp-pic as a user runs it: the command line and its errors as a table,
// what it writes, and the whole pipeline with klimp and klimp-view.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hires/render.h"
#include "image/decode.h"
#include "pic/exit_status.h"
#include "picture/budget.h"
#include "tests/support/picture_files.h"
#include "tests/support/run_klimp.h"
#include "tests/support/scratch_entries.h"
#include "tests/support/tap_bytes.h"

namespace {

namespace status = pic::exit_status;
using picfiles::Bytes;
using picfiles::PngKind;
using runklimp::Files;
using scratchentries::Entry;
using scratchentries::Kind;
using scratchentries::make;
using scratchentries::needs_root;
using scratchentries::still_there;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A newline ends a line rather than starting another, so "a\n" and "a" both give one line and
// "a\n\nb" gives three, the middle one empty. Empty text gives none, which is why a count of 1
// proves that something was printed.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// A small picture with some colour in it.
Bytes small_png(int w = 64, int h = 48) {
  // Starts from black; the loop sets the three colours and leaves the fourth byte of each pixel as
  // filled made it.
  picfiles::Pixels p = picfiles::filled(w, h, 0, 0, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Pixels lie row by row at four bytes each, so pixel (x, y) starts at (y * w + x) * 4.
      std::uint8_t *px = &p.rgba[static_cast<size_t>((y * w + x) * 4)];
      // Red grows to the right and green downwards, staying below 255: at width 64 the last column
      // has 63 * 255 / 64 = 251. A 1x1 picture is just (0, 0, 128).
      px[0] = static_cast<std::uint8_t>(x * 255 / w);
      px[1] = static_cast<std::uint8_t>(y * 255 / h);
      px[2] = 128;
    }
  return picfiles::png(p);
}

std::set<std::string> names(const Files &files) {
  std::set<std::string> out;
  for (const auto &[name, bytes] : files) out.insert(name);
  return out;
}

// A build with AddressSanitizer reserves far more address space than any
// limit a row sets.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The test is nested because a compiler without
// that macro could not parse the call if it stood in the #elif itself.
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
// Reached when neither macro exists, so the memory-limit rows run.
constexpr bool ADDRESS_SANITIZER = false;
#endif

// 100 x 20000 pixels: stretched, each row grows to the screen's 240 while
// 100 rows go into each screen row, so that a resampling that holds the
// rows it has averaged along holds 240 x 20000 of them.
Bytes tall_png() {
  picfiles::Pixels p = picfiles::filled(100, 20000, 0, 0, 0);
  for (int y = 0; y < 20000; ++y)
    for (int x = 0; x < 100; ++x) {
      std::uint8_t *px = &p.rgba[static_cast<size_t>((y * 100 + x) * 4)];
      // The first two stay within a byte without wrapping: 99 * 2 = 198 and 19999 / 80 = 249. The
      // third keeps the low eight bits of x ^ y, so neighbouring pixels differ.
      px[0] = static_cast<std::uint8_t>(x * 2), px[1] = static_cast<std::uint8_t>(y / 80), px[2] = static_cast<std::uint8_t>(x ^ y);
    }
  return picfiles::png(p);
}

// Filled by position, so the order of the fields is part of the table. A field added at the end
// needs a default, as the last two have, or the rows would have to name it.
struct CliCase {
  const char *why;
  std::vector<std::string> args;
  Files before;
  int status;
  std::vector<std::string> out;  // parts of standard output (none: it stays empty)
  std::string err;               // the start of the one line on standard error (none: it stays empty)
  std::set<std::string> after;   // every regular file afterwards; the ones of `before` keep their bytes
  std::vector<Entry> made = {};
  runklimp::Start start = {};
};

// Runs each row in a fresh scratch folder and compares status, both output streams, the set of
// files left and the bytes of the inputs. Rows are independent, so one can be added anywhere in
// the table.
TEST(KlimpPic, CommandLineFilesAndBadInputs) {
  const Bytes png = small_png();
  const Bytes jpeg = picfiles::jpeg(picfiles::filled(40, 30, 90, 140, 200));
  Bytes bad_crc = png;
  // A PNG starts with an 8-byte signature, then the header chunk's length (4), type (4) and data
  // (13), so that chunk's checksum fills bytes 29 to 32. Flipping byte 30 breaks the checksum and
  // leaves the header fields and pixels as they were.
  bad_crc[30] ^= 0xFF;
  const Files one{{"a.png", png}};
  // Holds no newline, unlike the rows' full messages, so rows that use it to the end of the line
  // add one.
  const std::string fix = " (klimp-pic --help lists the options)";
  const bool root = geteuid() == 0;
  // Made once before the table because two rows share it, one with enough memory and one without.
  const Bytes tall = tall_png();
  // The tall picture averaged along its rows is 240 x 20000 x 3 = 14.4 million values. At four
  // bytes each that is more than 57 million bytes, over the 40 MB of the row that must succeed, so
  // that limit tells a row-by-row reading from one that keeps them.
  constexpr long MB = 1024 * 1024;
  // SEVENTEEN_LETTERS has 17 characters, one more than --name takes. 64x48 and 40x30 are both 4:3,
  // the shape of the whole screen, so fitting them fills 240x200 at 0,0. With several pictures the
  // numbers go before the extension, which is how --raw b.jpg comes to name the input b-02.jpg.
  // When the second picture is bad, the line for the first has already been printed, but no TAP
  // file may appear.
  const std::vector<CliCase> cases = {
      {"help", {"--help"}, {}, status::all_well, {"Usage: klimp-pic [OPTIONS] IMAGE... OUTPUT.tap", "--max-bytes N"}, "", {}},
      {"version", {"--version"}, {}, status::all_well, {"klimp-pic v"}, "", {}},
      {"nothing given", {}, {}, status::usage, {}, "klimp-pic: no image and no output file given" + fix + "\n", {}},
      {"no output", {"a.png"}, one, status::usage, {}, "klimp-pic: no output file given", {"a.png"}},
      {"unknown option", {"--bogus", "a.png", "out.tap"}, one, status::usage, {}, "klimp-pic: unknown option --bogus", {"a.png"}},
      {"--alt without a comma", {"--alt", "3", "a.png", "out.tap"}, one, status::usage, {}, "klimp-pic: --alt needs two inks", {"a.png"}},
      {"--alt ink 8", {"--alt", "3,8", "a.png", "out.tap"}, one, status::usage, {}, "klimp-pic: --alt needs two inks from 0 to 7, such as --alt 3,6 (not \"3,8\")", {"a.png"}},
      {"two modes", {"--mono", "--alt", "1,2", "a.png", "out.tap"}, one, status::usage, {}, "klimp-pic: give one of --mono and --alt", {"a.png"}},
      {"two shapes", {"--fit", "--fill", "a.png", "out.tap"}, one, status::usage, {}, "klimp-pic: give one of --fit, --fill and --stretch", {"a.png"}},
      {"--max-bytes not a number", {"--max-bytes", "4k", "a.png", "out.tap"}, one, status::usage, {}, "klimp-pic: --max-bytes needs a number", {"a.png"}},
      {"--name for two images", {"--name", "X", "a.png", "a.png", "out.tap"}, one, status::usage, {}, "klimp-pic: --name needs exactly one image", {"a.png"}},
      {"--name too long", {"--name", "SEVENTEEN_LETTERS", "a.png", "out.tap"}, one, status::usage, {}, "klimp-pic: --name needs 1 to 16 printable", {"a.png"}},
      // Outputs that would destroy an input or each other, refused before anything is read.
      {"the output is the input", {"a.png", "a.png"}, one, status::usage, {},
       "klimp-pic: a.png: the output name is missing (the last name is a picture, not the OUTPUT.tap to write)" + fix + "\n", {"a.png"}},
      {"a forgotten output name", {"d.png", "e.JPG"}, {{"d.png", png}, {"e.JPG", jpeg}}, status::usage, {},
       "klimp-pic: e.JPG: the output name is missing", {"d.png", "e.JPG"}},
      {"an output that links to the input", {"a.png", "out.tap"}, one, status::usage, {},
       "klimp-pic: out.tap: the TAP file would write over the input a.png\n", {"a.png"}, {{"out.tap", Kind::link, "a.png"}}},
      {"an output that is a hard link of the input", {"a.png", "copy.tap"}, one, status::usage, {},
       "klimp-pic: copy.tap: the TAP file would write over the input a.png\n", {"a.png", "copy.tap"},
       {{"copy.tap", Kind::hard_link, "a.png"}}},
      {"--raw naming the input by another path", {"--raw", "./sub/../a.png", "a.png", "out.tap"}, one, status::usage, {},
       "klimp-pic: ./sub/../a.png: --raw would write over the input a.png\n", {"a.png"}, {{"sub", Kind::folder}}},
      {"--preview naming the input", {"--preview", "a.png", "a.png", "out.tap"}, one, status::usage, {},
       "klimp-pic: a.png: --preview would write over the input\n", {"a.png"}},
      {"--preview naming the TAP file", {"--preview", "o.tap", "a.png", "o.tap"}, one, status::usage, {},
       "klimp-pic: o.tap: --preview and the TAP file are the same file\n", {"a.png"}},
      {"--raw naming the TAP file", {"--raw", "o.tap", "a.png", "o.tap"}, one, status::usage, {},
       "klimp-pic: o.tap: --raw and the TAP file are the same file\n", {"a.png"}},
      {"--raw and --preview one file", {"--raw", "p", "--preview", "p", "a.png", "o.tap"}, one, status::usage, {},
       "klimp-pic: p: --raw and --preview are the same file\n", {"a.png"}},
      {"a numbered --raw naming the second image", {"--raw", "b.jpg", "a.png", "b-02.jpg", "o.tap"},
       {{"a.png", png}, {"b-02.jpg", jpeg}}, status::usage, {}, "klimp-pic: b-02.jpg: --raw would write over the input\n",
       {"a.png", "b-02.jpg"}},
      // Outputs that cannot be written, found before the work.
      {"output folder missing", {"--fast", "a.png", "none/out.tap"}, one, status::cannot_write, {},
       "klimp-pic: none/out.tap: cannot write: No such file or directory\n", {"a.png"}},
      {"an output that is a folder", {"--fast", "a.png", "sub"}, one, status::cannot_write, {},
       "klimp-pic: sub: cannot write: Is a directory\n", {"a.png"}, {{"sub", Kind::folder}}},
      {"a preview that cannot be written", {"--fast", "--preview", "none/p.png", "a.png", "out.tap"}, one,
       status::cannot_write, {}, "klimp-pic: none/p.png: cannot write: No such file or directory\n", {"a.png"}},
      // Named through the process's own link, which no build can replace.
      {"the TAP file into standard output, where the messages go", {"--fast", "a.png", "/proc/self/fd/1"}, one,
       status::cannot_write, {}, "klimp-pic: /proc/self/fd/1: cannot write: it is standard output, where the messages go\n",
       {"a.png"}},
      // Devices are written into, never removed or replaced.
      {"a TAP file into a null device", {"-q", "--fast", "a.png", "null"}, one, status::all_well, {}, "", {"a.png"},
       {{"null", Kind::null_device}}},
      {"a TAP file into a full device", {"-q", "--fast", "a.png", "full"}, one, status::cannot_write, {},
       "klimp-pic: full: cannot write: No space left on device\n", {"a.png"}, {{"full", Kind::full_device}}},
      {"a preview failing after the TAP file went into a device", {"-q", "--fast", "--preview", "full", "a.png", "null"},
       one, status::cannot_write, {}, "klimp-pic: full: cannot write: No space left on device\n", {"a.png"},
       {{"null", Kind::null_device}, {"full", Kind::full_device}}},
      // A regular file only appears whole.
      {"the file-size limit", {"-q", "--fast", "a.png", "out.tap"}, one, status::cannot_write, {},
       "klimp-pic: out.tap: cannot write: File too large\n", {"a.png"}, {}, {.file_size_limit = 2000}},
      // Images that cannot be used.
      {"not a picture", {"notes.txt", "out.tap"}, {{"notes.txt", Bytes{'h', 'i', '\n'}}}, status::bad_input, {},
       "klimp-pic: notes.txt: not a PNG or JPEG picture\n", {"notes.txt"}},
      {"empty file", {"e.png", "out.tap"}, {{"e.png", {}}}, status::bad_input, {}, "klimp-pic: e.png: empty file", {"e.png"}},
      {"truncated PNG", {"t.png", "out.tap"}, {{"t.png", Bytes(png.begin(), png.end() - 40)}}, status::bad_input, {},
       "klimp-pic: t.png: bad PNG: ", {"t.png"}},
      {"corrupt PNG", {"c.png", "out.tap"}, {{"c.png", bad_crc}}, status::bad_input, {}, "klimp-pic: c.png: bad PNG: ", {"c.png"}},
      {"truncated JPEG", {"t.jpg", "out.tap"}, {{"t.jpg", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)}},
       status::bad_input, {}, "klimp-pic: t.jpg: bad JPEG: ", {"t.jpg"}},
      {"a palette index beyond the palette", {"p.png", "out.tap"}, {{"p.png", picfiles::png_index_beyond_palette()}},
       status::bad_input, {}, "klimp-pic: p.png: bad PNG: ", {"p.png"}},
      {"zero width", {"z.png", "out.tap"}, {{"z.png", picfiles::png_header_only(0, 100)}}, status::bad_input, {},
       "klimp-pic: z.png: bad PNG: ", {"z.png"}},
      {"absurd size, refused before any pixel is read", {"huge.png", "out.tap"},
       {{"huge.png", picfiles::png_header_only(60000, 60000)}}, status::bad_input, {},
       "klimp-pic: huge.png: 60000x60000 pixels, more than the 100 million accepted\n", {"huge.png"}},
      {"missing file", {"gone.png", "out.tap"}, {}, status::bad_input, {}, "klimp-pic: gone.png: No such file or directory\n", {}},
      {"a folder", {".", "out.tap"}, {}, status::bad_input, {}, "klimp-pic: .: Is a directory\n", {}},
      {"a picture read row by row under a memory limit", {"-q", "--fast", "--stretch", "tall.png", "out.tap"},
       {{"tall.png", tall}}, status::all_well, {}, "", {"tall.png", "out.tap"}, {}, {.address_space_limit = 40 * MB}},
      {"memory running out is one line", {"-q", "--fast", "--stretch", "tall.png", "out.tap"}, {{"tall.png", tall}},
       status::bad_input, {}, "klimp-pic: tall.png: not enough memory for the picture\n", {"tall.png"}, {},
       {.address_space_limit = 10 * MB}},
      {"a bad second image writes nothing", {"--fast", "a.png", "notes.txt", "out.tap"},
       {{"a.png", png}, {"notes.txt", Bytes{'x'}}}, status::bad_input, {"a.png: \"A\""},
       "klimp-pic: notes.txt: not a PNG", {"a.png", "notes.txt"}},
      // Results.
      {"a budget nothing fits", {"--fast", "--max-bytes", "100", "a.png", "out.tap"}, one, status::not_clean, {},
       "klimp-pic: a.png: no screen fits in 100 bytes (the smallest found takes ", {"a.png"}},
      {"a plain run", {"--fast", "a.png", "out.tap"}, one, status::all_well,
       {"a.png: \"A\", 64x48 fit to 240x200 at 0,0, colour, quality ", " s\n"}, "", {"a.png", "out.tap"}},
      {"quiet", {"-q", "--fast", "a.png", "out.tap"}, one, status::all_well, {}, "", {"a.png", "out.tap"}},
      {"every output", {"--fast", "--mono", "--name", "HELLO", "--preview", "p.png", "--raw", "s.raw", "a.png", "out.tap"},
       one, status::all_well, {"a.png: \"HELLO\", 64x48 fit to 240x200 at 0,0, mono, "}, "",
       {"a.png", "out.tap", "p.png", "s.raw"}},
      {"several pictures number their previews", {"--fast", "--alt", "3,6", "--preview", "p.png", "--raw", "r.bin", "a.png", "b.jpg", "out.tap"},
       {{"a.png", png}, {"b.jpg", jpeg}}, status::all_well, {"a.png: \"A\"", "alt 3,6", "b.jpg: \"B\", 40x30 fit to 240x200 at 0,0"},
       "", {"a.png", "b.jpg", "out.tap", "p-01.png", "p-02.png", "r-01.bin", "r-02.bin"}},
  };
  for (const CliCase &c : cases) {
    if (needs_root(c.made) && !root) {
      std::printf("skipped without root (device nodes): %s\n", c.why);
      continue;
    }
    // The sanitizer's own reservations would break the limit before the program did any work, so
    // the row would say nothing about klimp-pic.
    if (c.start.address_space_limit > 0 && ADDRESS_SANITIZER) {
      std::printf("skipped with AddressSanitizer (a memory limit): %s\n", c.why);
      continue;
    }
    runklimp::Scratch s;
    bool made = true;
    for (const auto &[name, bytes] : c.before) made = made && s.write(name, bytes);
    // Runs after the files are written, since a hard link can only be made to a file that exists.
    for (const Entry &e : c.made) made = made && make(s, e);
    ASSERT_TRUE(made) << c.why;
    const runklimp::Run r = s.run(KLIMP_PIC_BIN, {c.args, {}, c.start});
    EXPECT_EQ(r.status, c.status) << c.why << "\n" << r.out << r.err;
    for (const std::string &part : c.out) {
      EXPECT_TRUE(has(r.out, part)) << c.why << ": no \"" << part << "\" in\n" << r.out;
    }
    // Without parts the loop above checks nothing, so silence has to be asserted separately; the
    // quiet rows rely on this.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "") << c.why;
    }
    // An error is one line on standard error, naming the file first.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << c.why;
    } else {
      // Matches at position 0 only, so text before the expected message fails the row, while the
      // message may go on after it.
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.why << ": standard error is\n" << r.err;
      EXPECT_EQ(lines(r.err).size(), 1u) << c.why << "\n" << r.err;
    }
    // Comparing complete sets catches outputs that are missing and also files that should not be
    // there, such as a partial TAP file after an error.
    EXPECT_EQ(names(r.after), c.after) << c.why << "\n" << r.err;
    // Inputs must keep their bytes after good runs too, since no row writes over one on purpose.
    // An input that has vanished is already reported by the comparison of names.
    for (const auto &[name, bytes] : c.before)
      if (r.after.count(name)) {
        EXPECT_EQ(r.file(name), bytes) << c.why << ": " << name << " changed";
      }
    // Links, folders and devices are absent from the set of regular files, so a device replaced by
    // a plain file is caught here.
    for (const Entry &e : c.made) EXPECT_TRUE(still_there(s, e)) << c.why << ": " << e.name << " is not what it was";
  }
}

// Stopped while it writes its outputs (one signal, or two close together
// as `timeout` sends them), klimp-pic takes away the file in flight: what
// is left are its inputs and the outputs already whole. The previews take
// long enough to encode for the run to be caught at one.
TEST(KlimpPic, AStopSignalTakesAwayTheFileBeingWritten) {
  // With twice set, a second signal follows the first, so it can arrive while the program is still
  // cleaning up.
  struct Stop {
    int sig;
    bool twice;
  };
  // The third case repeats the first with two signals; its status must be the same.
  for (const Stop stop : {Stop{SIGTERM, false}, Stop{SIGINT, false}, Stop{SIGTERM, true}}) {
    runklimp::Scratch s;
    std::vector<std::string> args = {"-q", "--fast", "--preview", "p.png"};
    const Bytes png = small_png(24, 20);
    // Twelve inputs mean twelve numbered previews, which gives many moments at which a file is
    // being written.
    for (int i = 0; i < 12; ++i) {
      const std::string name = "in" + std::to_string(i) + ".png";
      ASSERT_TRUE(s.write(name, png));
      args.push_back(name);
    }
    // The output name has to come last, after the inputs, because the program takes the last name
    // as the TAP file.
    args.push_back("out.tap");
    // The guard's temporary files are hidden ones.
    auto in_flight = [&s] {
      for (const auto &e : std::filesystem::directory_iterator(s.dir()))
        if (e.path().filename().string().rfind(".klimp", 0) == 0) return true;
      return false;
    };
    // Filled in by the callback while the program runs and checked after it has ended; empty means
    // that the signal was sent as planned.
    std::string problem;
    runklimp::Start start;
    start.while_running = [&](pid_t pid) { problem = runklimp::signal_while_writing(pid, stop.sig, in_flight, stop.twice); };
    const runklimp::Run r = s.run(KLIMP_PIC_BIN, {args, {}, start});
    ASSERT_EQ(problem, "") << "signal " << stop.sig;
    // SIGTERM is 15 and SIGINT 2, so the statuses are 143 and 130.
    EXPECT_EQ(r.status, 128 + stop.sig) << r.err;
    EXPECT_FALSE(in_flight()) << "signal " << stop.sig;
    // Whatever was renamed into place before the signal is whole.
    for (const auto &[name, bytes] : r.after)
      if (name.rfind("p-", 0) == 0) {
        // Decoding the whole picture is the proof: read_file returns an empty string on success,
        // and a file cut short would give a message instead.
        picture::Raster shown;
        EXPECT_EQ(image::read_file(s.path(name), shown), "") << name;
      }
  }
}

// A link to a regular file keeps the link; the file it leads to becomes the
// TAP file.
TEST(KlimpPic, AnOutputThroughALinkReplacesItsTarget) {
  runklimp::Scratch s;
  ASSERT_TRUE(s.write("a.png", small_png()));
  // Three bytes that are no TAP file, so the parse below succeeds only if the target's contents
  // were really replaced.
  ASSERT_TRUE(s.write("real.tap", Bytes{'o', 'l', 'd'}));
  // The target is relative, so it is looked up in the folder that holds the link, which is the
  // scratch folder.
  ASSERT_EQ(symlink("real.tap", s.path("link.tap").c_str()), 0);
  const runklimp::Run r = runklimp::run(KLIMP_PIC_BIN, {"-q", "--fast", "a.png", "link.tap"}, s.dir());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<tapbytes::Record> records;
  EXPECT_TRUE(tapbytes::parse(s.read("real.tap"), records));
  EXPECT_EQ(records.size(), 1u);
  struct stat st;
  // lstat describes the link itself; stat would follow it and report the regular file behind it.
  ASSERT_EQ(lstat(s.path("link.tap").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(KlimpPic, WritesOnePlainScreenRecordPerPicture) {
  // The two inputs also cover the naming of records: only the last extension is dropped, so
  // photo.of.me.png gives PHOTO.OF.ME.
  runklimp::Case c{{"--fast", "--raw", "s.raw", "--preview", "p.png", "photo.of.me.png", "b.jpg", "out.tap"},
                   {{"photo.of.me.png", small_png()}, {"b.jpg", picfiles::jpeg(picfiles::filled(40, 30, 90, 140, 200))}}};
  const runklimp::Run r = runklimp::run_case(KLIMP_PIC_BIN, c);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<tapbytes::Record> records;
  ASSERT_TRUE(tapbytes::parse(r.file("out.tap"), records));
  // The loop below indexes both records, so a wrong count has to stop the test here.
  ASSERT_EQ(records.size(), 2u);
  const char *names[] = {"PHOTO.OF.ME", "B"};
  for (int i = 0; i < 2; ++i) {
    const tapbytes::Record &rec = records[static_cast<size_t>(i)];
    EXPECT_EQ(rec.name, names[i]);
    EXPECT_EQ(rec.header[2], 0x80);
    EXPECT_EQ(rec.autorun(), 0);
    EXPECT_EQ(rec.start(), 0xA000);
    // The end address is the last byte, not the one after it: #A000 + 8000 - 1 = #BF3F.
    EXPECT_EQ(rec.end(), 0xBF3F);
    const std::string n = i == 0 ? "-01" : "-02";
    // The raw file is the record's data without its header, byte for byte.
    EXPECT_EQ(rec.data, r.file("s" + n + ".raw"));
    // The preview is that screen as the Oric shows it, at its pixel shape.
    picture::Raster shown;
    // The run hands back bytes while the decoder takes a path, so the preview is written to a
    // second scratch folder first.
    runklimp::Scratch s;
    ASSERT_TRUE(s.write("p.png", r.file("p" + n + ".png")));
    ASSERT_EQ(image::read_file(s.path("p.png"), shown), "");
    const hires::Picture expected = hires::at_pixel_shape(hires::render_screen(rec.data.data()));
    // The size is settled before the loop, which would otherwise read outside a smaller picture.
    ASSERT_EQ(shown.width, 800);
    ASSERT_EQ(shown.height, 600);
    // The decoded picture has four bytes a pixel and the rendered one three, hence the two
    // strides. ASSERT stops at the first wrong pixel instead of reporting up to 480000 of them.
    for (size_t p = 0; p < 800u * 600; ++p)
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(shown.rgba[p * 4 + ch], expected.rgb[p * 3 + ch]) << "pixel " << p;
  }
}

// The sizes klimp prints for the screens of `tap`, in order.
std::vector<int> klimp_sizes(const runklimp::Scratch &s, const std::string &tap, std::string &out) {
  // The output name is made by putting klimp- in front, so tap must be a plain name in the scratch
  // folder, not a path.
  const runklimp::Run r = runklimp::run(KLIMP_BIN, {"-k", tap, "klimp-" + tap}, s.dir());
  // Handed back so that the caller can show klimp's own words when the sizes disagree.
  out = r.out;
  std::vector<int> sizes;
  const std::regex compressed("HIRES area compressed from 8000 bytes to ([0-9]+)\\.");
  for (const std::string &line : lines(r.out)) {
    std::smatch m;
    // A screen that klimp leaves alone counts as -1 and keeps its place, so entry n still belongs
    // to screen n. Lines that match neither form are skipped.
    if (std::regex_search(line, m, compressed)) sizes.push_back(std::stoi(m[1]));
    else if (has(line, "NOT compressed")) sizes.push_back(-1);
  }
  return sizes;
}

// The sizes klimp-pic printed, in order; -1 for "not compressed".
std::vector<int> printed_sizes(const std::string &out) {
  std::vector<int> sizes;
  // The commas on both sides tie the match to the size field, so other numbers on the line, such
  // as the quality or the seconds, are not taken.
  const std::regex size(", klimp ([0-9]+) bytes, ");
  for (const std::string &line : lines(out)) {
    std::smatch m;
    // Uses the same -1 as klimp_sizes for a screen left uncompressed, so the two lists can be
    // compared directly.
    if (std::regex_search(line, m, size)) sizes.push_back(std::stoi(m[1]));
    else if (has(line, "klimp: not compressed")) sizes.push_back(-1);
  }
  return sizes;
}

TEST(KlimpPic, PrintedSizeIsKlimpsOwn) {
  runklimp::Scratch s;
  ASSERT_TRUE(s.write("a.png", small_png()));
  // A second, very narrow picture makes the order of the sizes matter as well as their values.
  ASSERT_TRUE(s.write("b.png", small_png(7, 300)));
  const runklimp::Run r = runklimp::run(KLIMP_PIC_BIN, {"--fast", "a.png", "b.png", "out.tap"}, s.dir());
  ASSERT_EQ(r.status, 0) << r.out;
  std::string klimp_out;
  EXPECT_EQ(klimp_sizes(s, "out.tap", klimp_out), printed_sizes(r.out)) << r.out << klimp_out;
  // Two empty lists would also be equal, so the count shows that sizes were really found.
  EXPECT_EQ(printed_sizes(r.out).size(), 2u);
}

TEST(KlimpPic, ShapesOnNonSquareAndTinyPictures) {
  struct Case {
    std::vector<std::string> args;
    int w, h;
    const char *says;
  };
  // The screen's 240x200 pixels fill a 4:3 picture, so each is 10/9 as wide as it is high. 400x200
  // at full width is 240 * 10/9 / 2 = 133 rows high, which leaves 33 above it. To fill, 200 rows
  // need 200 * 4/3 = 267 columns, cut from column 67. A 1x1 picture 200 rows high is 200 * 9/10 =
  // 180 wide, starting at 30. A 2x3 picture needs 1.5 of its rows, which becomes 2, starting at
  // row 1.
  const Case cases[] = {
      {{}, 400, 200, "400x200 fit to 240x133 at 0,33"},
      {{"--fill"}, 400, 200, "400x200 filled from 267x200 at 67,0"},
      {{"--stretch"}, 400, 200, "400x200 stretched"},
      {{}, 1, 1, "1x1 fit to 180x200 at 30,0"},
      {{"--fill"}, 2, 3, "2x3 filled from 2x2 at 0,1"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--fast", "p.png", "out.tap"});
    const runklimp::Run r = runklimp::run_case(KLIMP_PIC_BIN, {args, {{"p.png", small_png(c.w, c.h)}}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, c.says)) << c.says << "\n" << r.out;
  }
}

// The share of each Oric colour among the pixels of rows [y0, y1).
std::array<double, 8> colour_share(const Bytes &screen, int y0, int y1) {
  std::array<double, 8> share{};
  for (int y = y0; y < y1; ++y) {
    std::uint8_t colours[240];
    // A screen row is 40 bytes and shows 240 pixels, six to a byte, so row y starts at y * 40 and
    // 200 rows make up the 8000 bytes.
    hires::line_colours(&screen[static_cast<size_t>(y * 40)], colours);
    // Each pixel adds one part in 240 * (y1 - y0), so the eight shares add up to 1: for rows 0 to
    // 89 that is one part in 21600.
    for (std::uint8_t c : colours) share[c] += 1.0 / (240.0 * (y1 - y0));
  }
  return share;
}

TEST(KlimpPic, JpegOrientationAndAlpha) {
  // Stored 64 x 32: red on the left, blue on the right. Orientation 6
  // turns it clockwise for display: 32 x 64, red on top.
  picfiles::Pixels p = picfiles::filled(64, 32, 255, 0, 0);
  // The picture starts out red; in the right half red goes to 0 and blue to 255, while green is 0
  // already.
  for (int y = 0; y < 32; ++y)
    for (int x = 32; x < 64; ++x) p.rgba[static_cast<size_t>((y * 64 + x) * 4)] = 0, p.rgba[static_cast<size_t>((y * 64 + x) * 4 + 2)] = 255;
  // White, its left half transparent.
  picfiles::Pixels a = picfiles::filled(64, 64, 255, 255, 255);
  // Only the alpha byte changes and the colour beneath stays white, so a program that ignored
  // alpha would show the left half lit and fail the count below.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 32; ++x) a.rgba[static_cast<size_t>((y * 64 + x) * 4 + 3)] = 0;
  const runklimp::Run r = runklimp::run_case(
      KLIMP_PIC_BIN, {{"--fast", "--stretch", "--raw", "s", "turned.jpg", "alpha.png", "out.tap"},
                      {{"turned.jpg", picfiles::jpeg(p, 6)}, {"alpha.png", picfiles::png(a, PngKind::rgba)}}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "turned.jpg: \"TURNED\", 32x64 (turned by its EXIF orientation) stretched")) << r.out;
  const Bytes turned = r.file("s-01");
  // Stretched over 200 rows, the turned picture changes from red to blue at row 100. Ten rows on
  // either side are left out, because colours may mix at the border. Colour 1 is red and 4 is
  // blue.
  EXPECT_GT(colour_share(turned, 0, 90)[1], 0.9);
  EXPECT_GT(colour_share(turned, 110, 200)[4], 0.9);
  // Composited over black: the left half black, the right half white.
  const Bytes alpha = r.file("s-02");
  int left_lit = 0, right_lit = 0;
  for (int y = 0; y < 200; ++y) {
    std::uint8_t colours[240];
    hires::line_colours(&alpha[static_cast<size_t>(y * 40)], colours);
    // The edge falls at column 120, so columns 110 to 129 are not counted and each side has 110
    // columns to judge.
    for (int x = 0; x < 110; ++x) left_lit += colours[x] != 0;
    for (int x = 130; x < 240; ++x) right_lit += colours[x] == 7;
  }
  // Not one pixel may be lit on the left, while the right may miss a few: at least 95 % of its 110
  // * 200 = 22000 pixels, or 20900, must be white.
  EXPECT_EQ(left_lit, 0);
  EXPECT_GT(right_lit, 110 * 200 * 0.95);
}

// klimp -k on the shipped examples, then klimp-view --png: the pictures of
// every screen as the Oric shows it, by name.
std::map<std::string, picture::Raster> example_pictures(const runklimp::Scratch &s) {
  // Returned empty or incomplete when a step fails, without an assertion here; callers must check
  // that it holds five pictures.
  std::map<std::string, picture::Raster> out;
  const Bytes examples = tapbytes::read_file(KLIMP_SOURCE_DIR "/examples/pictures.tap");
  if (!s.write("pictures.tap", examples)) return out;
  if (runklimp::run(KLIMP_BIN, {"-k", "pictures.tap", "klimp.tap"}, s.dir()).status != 0) return out;
  // With --square-pixels one picture pixel stands for one screen pixel, so callers can compare by
  // index with a rendered screen of 240 pixels a row.
  if (runklimp::run(KLIMP_VIEW_BIN, {"--png", "pics", "--square-pixels", "klimp.tap"}, s.dir()).status != 0) return out;
  for (const char *name : {"02-LINES", "03-GRADIENT", "04-COLOURS", "05-INVERSE", "06-NOISE"}) {
    picture::Raster r;
    // An empty string from read_file means success, so a picture that is missing or damaged is
    // left out of the map.
    if (image::read_file(s.path(std::string("pics/") + name + ".png"), r).empty()) out[name] = r;
  }
  return out;
}

TEST(KlimpPic, RendererAgreesWithKlimpView) {
  runklimp::Scratch s;
  const std::map<std::string, picture::Raster> pictures = example_pictures(s);
  ASSERT_EQ(pictures.size(), 5u);
  std::vector<tapbytes::Record> originals;
  ASSERT_TRUE(tapbytes::parse(tapbytes::read_file(KLIMP_SOURCE_DIR "/examples/pictures.tap"), originals, 4));
  for (const tapbytes::Record &o : originals) {
    // The tape also holds records that are not screens, which have no picture to compare with.
    if (o.start() != 0xA000) continue;
    std::string key;
    // The first three characters are the number and dash that klimp-view puts before the name:
    // 02-LINES matches the record LINES.
    for (const auto &[name, raster] : pictures)
      if (name.substr(3) == o.name) key = name;
    // Also guards the lookup below, since at() throws for a key that is not in the map.
    ASSERT_FALSE(key.empty()) << o.name;
    const picture::Raster &view = pictures.at(key);
    const hires::Picture own = hires::render_screen(o.data.data());
    // Compares the 200 graphic rows only. A picture that also shows the text lines is taller, but
    // its first 48000 pixels are still these rows.
    for (size_t p = 0; p < 240u * 200; ++p)
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(view.rgba[p * 4 + ch], own.rgb[p * 3 + ch]) << o.name << " pixel " << p;
  }
}

TEST(KlimpPic, AnOricPictureConvertsBackExactly) {
  // klimp-view's pictures of the examples are Oric screens: taken pixel for
  // pixel (--stretch), the search finds a screen that shows them exactly.
  runklimp::Scratch s;
  const std::map<std::string, picture::Raster> pictures = example_pictures(s);
  ASSERT_EQ(pictures.size(), 5u);
  for (const auto &[name, raster] : pictures) {
    if (raster.height != 200) continue;  // the text lines are no part of a HIRES picture
    // A single input leaves the --raw name without a number. Each turn of the loop writes over
    // back.raw and back.tap, so they are read before the next one.
    const runklimp::Run r =
        runklimp::run(KLIMP_PIC_BIN, {"--stretch", "--fast", "--raw", "back.raw", "pics/" + name + ".png", "back.tap"}, s.dir());
    ASSERT_EQ(r.status, 0) << r.out;
    // 0.00 means no difference from the picture, and the comma makes sure that the number ends
    // there.
    EXPECT_TRUE(has(r.out, "quality 0.00,")) << r.out;
    const Bytes screen = s.read("back.raw");
    ASSERT_EQ(screen.size(), 8000u);
    const hires::Picture back = hires::render_screen(screen.data());
    // Pixels are compared rather than screen bytes, because different bytes can show the same
    // picture.
    for (size_t p = 0; p < 240u * 200; ++p)
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(back.rgb[p * 3 + ch], raster.rgba[p * 4 + ch]) << name << " pixel " << p;
  }
}

// The project's test pictures: the Debian ones kept in tests/pictures and
// the drawn ones made into `dir`.
std::vector<std::string> test_pictures(const runklimp::Scratch &s) {
  // Gives full paths, 11 shipped pictures followed by 5 drawn ones. The drawn ones live in the
  // scratch folder, so it must outlast the use of the list.
  std::vector<std::string> out;
  for (const char *f : {"astronaut.jpg", "camera.jpg", "cat.jpg", "coffee.jpg", "dune.jpg", "elephants.jpg", "float.jpg",
                        "flower.jpg", "ladybird.jpg", "rocket.jpg", "storm.jpg"})
    out.push_back(std::string(KLIMP_SOURCE_DIR "/tests/pictures/") + f);
  // An empty list on failure makes the callers' check for 16 pictures fail, rather than letting
  // them test fewer.
  if (runklimp::run(KLIMP_TEST_PICTURES_BIN, {"."}, s.dir()).status != 0) return {};
  for (const char *f : {"badge.png", "logo.png", "page.png", "poster.png", "sunset.png"}) out.push_back(s.path(f));
  return out;
}

TEST(KlimpPicSlow, MaxBytesHoldsOnEveryTestPicture) {
  runklimp::Scratch s;
  const std::vector<std::string> pictures = test_pictures(s);
  ASSERT_EQ(pictures.size(), 16u);
  // One run converts all 16 pictures, so the printed sizes, klimp's sizes and the list of pictures
  // share one order and one index.
  std::vector<std::string> args = {"--fast", "--max-bytes", "4000"};
  args.insert(args.end(), pictures.begin(), pictures.end());
  args.push_back("all.tap");
  const runklimp::Run r = runklimp::run(KLIMP_PIC_BIN, args, s.dir());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<int> printed = printed_sizes(r.out);
  std::string klimp_out;
  const std::vector<int> sizes = klimp_sizes(s, "all.tap", klimp_out);
  // Together with the equality below, this makes both lists 16 long, so the loop can index the
  // pictures by size.
  ASSERT_EQ(printed.size(), 16u) << r.out;
  EXPECT_EQ(sizes, printed) << r.out << klimp_out;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Rules out the -1 of an uncompressed screen, which would otherwise pass as being under the
    // budget.
    EXPECT_GT(sizes[i], 0) << pictures[i];
    EXPECT_LE(sizes[i], 4000) << pictures[i];
  }
}

// The full search polishes the screen it chose for a budget by the figure,
// which moves bytes: what it keeps must still fit, by klimp's own count.
TEST(KlimpPicSlow, PolishedBudgetsStillFit) {
  struct Row {
    const char *picture;
    int budget;
  };
  // Each picture has a budget of its own, and the run below leaves out --fast so that the full
  // search does the work.
  const Row rows[] = {{"rocket.jpg", 2500}, {"flower.jpg", 4000}, {"sunset.png", 5500}};
  runklimp::Scratch s;
  const std::vector<std::string> pictures = test_pictures(s);
  ASSERT_EQ(pictures.size(), 16u);
  for (const Row &row : rows) {
    std::string path;
    // Shipped pictures are matched by the end of their path, with the slash so that a longer name
    // ending the same way does not count; drawn ones by their path in the scratch folder.
    for (const std::string &p : pictures)
      if (p.ends_with(std::string("/") + row.picture) || p == s.path(row.picture)) path = p;
    ASSERT_FALSE(path.empty()) << row.picture;
    const runklimp::Run r =
        runklimp::run(KLIMP_PIC_BIN, {"--max-bytes", std::to_string(row.budget), path, "one.tap"}, s.dir());
    ASSERT_EQ(r.status, 0) << r.out;
    std::string klimp_out;
    const std::vector<int> sizes = klimp_sizes(s, "one.tap", klimp_out);
    // Needed before sizes[0] is read below, which would not exist if klimp reported no screen.
    ASSERT_EQ(sizes.size(), 1u) << klimp_out;
    EXPECT_EQ(sizes, printed_sizes(r.out)) << r.out << klimp_out;
    // The size has to fall between three quarters of the budget and the whole of it: for 2500
    // bytes, from 1876 to 2500.
    EXPECT_LE(sizes[0], row.budget) << row.picture;
    // A budget close to what the search makes anyway is mostly spent.
    EXPECT_GT(sizes[0], row.budget * 3 / 4) << row.picture;
  }
}

// The README's path from a photo to the Oric is what the tools really print,
// and its pictures are what klimp-view really draws. klimp-pic's seconds are
// left out of the comparison: they are the machine's.
std::string without_seconds(const std::string &text) {
  // Removes the time only where it ends a line, so ", 3.41 s" before a newline goes and the other
  // figures stay to be compared.
  return std::regex_replace(text, std::regex(", [0-9]+\\.[0-9]+ s\n"), "\n");
}

// Two PNG files show the same pixels (their compressed bytes may differ
// with the zlib they were written with).
::testing::AssertionResult same_pixels(const std::string &drawn, const std::string &shipped) {
  picture::Raster a, b;
  // Both files are read before either result is judged, so one failure message can name the
  // trouble with both.
  const std::string why_a = image::read_file(drawn, a), why_b = image::read_file(shipped, b);
  if (!why_a.empty() || !why_b.empty()) return ::testing::AssertionFailure() << why_a << why_b;
  // Sizes are compared as well as bytes, since two pictures of different shape can hold equally
  // many pixels.
  if (a.width != b.width || a.height != b.height || a.rgba != b.rgba)
    return ::testing::AssertionFailure() << drawn << " differs from " << shipped;
  return ::testing::AssertionSuccess();
}

// Maps the names in the README to the programs just built, so that an installed copy on the PATH
// is not tested by mistake. An unknown name gives an empty string, which the caller treats as an
// error.
std::string program_for(const std::string &name) {
  if (name == "klimp-pic") return KLIMP_PIC_BIN;
  if (name == "klimp") return KLIMP_BIN;
  if (name == "klimp-view") return KLIMP_VIEW_BIN;
  if (name == "klimp-wav") return KLIMP_WAV_BIN;
  return {};
}

TEST(KlimpPicSlow, ReadmePhotoPathIsTheRealOutput) {
  const std::string source = KLIMP_SOURCE_DIR;
  const tapbytes::Bytes bytes = tapbytes::read_file(source + "/README.md");
  const std::string readme(bytes.begin(), bytes.end());
  const std::size_t from = readme.find("\n## From a photo to the Oric\n");
  // Starting one character later steps over the newline that begins this heading; otherwise the
  // search would find the same heading again and the section would be empty.
  const std::size_t to = readme.find("\n## ", from + 1);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string section = readme.substr(from, to - from);

  runklimp::Scratch s;
  // The commands in the section name these pictures without a folder, so copies must lie in the
  // folder where the commands run.
  for (const char *f : {"flower.jpg", "astronaut.jpg"})
    ASSERT_TRUE(s.write(f, tapbytes::read_file(source + "/tests/pictures/" + f)));
  // Each "$ command" line of the section's blocks, with the lines after it
  // up to the next command or the end of the block.
  int commands = 0;
  for (std::size_t at = section.find("```\n$ "); at != std::string::npos; at = section.find("```\n$ ", at)) {
    // at + 4 skips the opening fence and its newline, so the next fence found is the closing one.
    const std::size_t end = section.find("```", at + 4);
    ASSERT_NE(end, std::string::npos);
    const std::vector<std::string> block = lines(section.substr(at + 4, end - at - 4));
    // Continues after the closing fence, so that it is not taken for the opening of another block.
    at = end + 3;
    // The header has no increment: the loop that gathers the expected output moves i on to the
    // next command or to the end of the block.
    for (std::size_t i = 0; i < block.size();) {
      ASSERT_TRUE(block[i].starts_with("$ ")) << block[i];
      std::vector<std::string> words;
      std::istringstream split(block[i].substr(2));
      // Words are split at white space alone, with no shell behind it, so commands in this section
      // cannot use quotes, pipes or wildcards.
      for (std::string w; split >> w;) words.push_back(w);
      std::string expected;
      for (++i; i < block.size() && !block[i].starts_with("$ "); ++i) expected += block[i] + "\n";
      ASSERT_FALSE(words.empty());
      const std::string program = program_for(words[0]);
      ASSERT_FALSE(program.empty()) << words[0];
      // The commands share one folder and run in the README's order, so a later one can read what
      // an earlier one wrote.
      const runklimp::Run r = runklimp::run(program, {words.begin() + 1, words.end()}, s.dir());
      EXPECT_EQ(r.status, 0) << words[0] << ": " << r.err;
      if (words[0] == "klimp-pic")
        EXPECT_EQ(without_seconds(r.out), without_seconds(expected));
      else
        EXPECT_EQ(r.out, expected) << words[0];
      ++commands;
    }
  }
  // Without the count, a section whose blocks were no longer recognised would pass without running
  // anything. Adding or removing a command in the README means changing this number.
  EXPECT_EQ(commands, 5);
  // These pictures were drawn by the commands just run, so the check has to come after the loop.
  EXPECT_TRUE(same_pixels(s.path("pics/01-FLOWER.png"), source + "/docs/images/pic-flower.png"));
  EXPECT_TRUE(same_pixels(s.path("pics/02-ASTRONAUT.png"), source + "/docs/images/pic-astronaut.png"));

  // The flower under a budget of 4000 bytes, as the section shows it.
  ASSERT_EQ(runklimp::run(KLIMP_PIC_BIN, {"--fill", "--max-bytes", "4000", "--name", "FLOWER4K", "flower.jpg", "f.tap"},
                          s.dir()).status, 0);
  ASSERT_EQ(runklimp::run(KLIMP_BIN, {"f.tap", "f-klimp.tap"}, s.dir()).status, 0);
  ASSERT_EQ(runklimp::run(KLIMP_VIEW_BIN, {"--png", "budget", "f-klimp.tap"}, s.dir()).status, 0);
  // Drawn without --square-pixels, as the picture in the README is, so the sizes agree as well as
  // the colours.
  EXPECT_TRUE(same_pixels(s.path("budget/01-FLOWER4K.png"), source + "/docs/images/pic-flower-4000.png"));

  // The example tape's pictures in the klimp section.
  ASSERT_EQ(runklimp::run(KLIMP_BIN, {"-k", source + "/examples/pictures.tap", "pictures-klimp.tap"}, s.dir()).status, 0);
  ASSERT_EQ(runklimp::run(KLIMP_VIEW_BIN, {"--png", "example", "pictures-klimp.tap"}, s.dir()).status, 0);
  for (const char *f : {"02-LINES.png", "03-GRADIENT.png", "04-COLOURS.png", "05-INVERSE.png"})
    EXPECT_TRUE(same_pixels(s.path(std::string("example/") + f), source + "/docs/images/" + f));
}

}  // namespace
