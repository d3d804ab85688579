#include "tests/support/conversion_check.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

#include "driver/exit_status.h"
#include "driver/run.h"
#include "tests/support/captured_output.h"
#include "tests/support/tap_bytes.h"

namespace convcheck {

namespace {

constexpr int AREA_END = 0xBF3F;
constexpr int SPARE_END = 0xBF67;
constexpr int TEXT_START = 0xBF68;
constexpr int LOOP_AT = 0xBF40;

// The routine images as a compressed record must carry them, base 0,
// before any patching.
constexpr std::uint8_t INIT_IMAGE[28] = {0xA9, 0x00, 0x49, 0x00, 0x85, 0x00, 0xA9, 0x00, 0x85, 0x01,
                                         0xA9, 0xFF, 0x49, 0x00, 0x85, 0x02, 0xA0, 0x9F, 0x88, 0x84,
                                         0x03, 0xA2, 0x00, 0xA0, 0x01, 0x4C, 0x47, 0xBF};
constexpr std::uint8_t LOOP_IMAGE[40] = {0x00, 0xE6, 0x00, 0xD0, 0x02, 0xE6, 0x01, 0xA1, 0x00, 0x0A,
                                         0x69, 0xD0, 0xF0, 0x19, 0xC9, 0x10, 0x90, 0x10, 0xA1, 0x00,
                                         0xE6, 0x02, 0xD0, 0x02, 0xE6, 0x03, 0x81, 0x02, 0x88, 0xD0,
                                         0xF5, 0xC8, 0x10, 0xDF, 0xA8, 0xA1, 0x02, 0x90, 0xED, 0x60};
// Offsets that vary per screen.
constexpr int INIT_PER_SCREEN[] = {1, 3, 7, 11, 13, 17};
constexpr int LOOP_PER_SCREEN[] = {0, 9, 11, 15};
// Zero-page operands: offset and distance from the base.
constexpr int INIT_ZP[][2] = {{5, 0}, {9, 1}, {15, 2}, {20, 3}};
constexpr int LOOP_ZP[][2] = {{2, 0}, {6, 1}, {8, 0}, {19, 0}, {21, 2}, {25, 3}, {27, 2}, {36, 2}};

bool forbidden_value(int v) { return (v >= 24 && v <= 31) || (v >= 152 && v <= 159); }

std::string fmt(const char *f, long a, long b = 0, long c = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

// A byte-at-a-time reader over the input bytes, with a C stream's
// end-of-file rule: set by a read that finds no byte.
struct Reader {
  const Bytes &b;
  size_t pos = 0;
  bool eof = false;
  int get() {
    if (pos < b.size()) return b[pos++];
    eof = true;
    return 0xFF;
  }
};

bool search(Reader &r) {
  do {
    int valin = 0;
    int c = r.get();
    if (c == 0x16) {
      if (r.eof) return false;
      valin = r.get();
      if (r.eof) return false;
      if (valin != 0x24) --r.pos;
    }
    if (valin == 0x24) return true;
  } while (!r.eof);
  return false;
}

struct OutputRecord {
  size_t offset = 0;
  size_t length = 0;  // raw bytes, lead-in included
  std::uint8_t header[9] = {};
  std::string name;
  std::span<const std::uint8_t> data;  // within the output
  bool complete = false;  // data block as long as the header says
  int start() const { return header[6] * 256 + header[7]; }
  int end() const { return header[4] * 256 + header[5]; }
};

// The converter always writes five 0x16, 0x24 and nothing between records.
// Only the last record may be shorter than its header says (a copy of a
// record cut short by the end of the input).
std::string parse_output(const Bytes &out, std::vector<OutputRecord> &records) {
  size_t i = 0;
  while (i < out.size()) {
    OutputRecord r;
    r.offset = i;
    if (out.size() - i < 16) return fmt("output record at byte %ld is cut inside its head", static_cast<long>(i));
    for (int k = 0; k < 5; ++k)
      if (out[i + k] != 0x16) return fmt("output record at byte %ld has no five-byte lead-in", static_cast<long>(i));
    if (out[i + 5] != 0x24) return fmt("output record at byte %ld has no 0x24 after its lead-in", static_cast<long>(i));
    i += 6;
    std::copy(out.begin() + static_cast<long>(i), out.begin() + static_cast<long>(i) + 9, r.header);
    i += 9;
    while (i < out.size() && out[i] != 0) r.name.push_back(static_cast<char>(out[i++]));
    if (i >= out.size()) return fmt("output record at byte %ld: name without its 0", static_cast<long>(r.offset));
    if (r.name.size() > 39) return fmt("output record at byte %ld: name longer than 39", static_cast<long>(r.offset));
    ++i;
    long want = std::max(0L, static_cast<long>(r.end()) - r.start() + 1);
    long have = std::min(want, static_cast<long>(out.size() - i));
    r.data = std::span<const std::uint8_t>(out.data() + i, static_cast<size_t>(have));
    r.complete = have == want;
    i += static_cast<size_t>(have);
    r.length = i - r.offset;
    records.push_back(std::move(r));
  }
  return "";
}

// The converter copies a record behind its own five-byte lead-in.
Bytes copy_bytes(const InputRecord &r) { return tapbytes::framed(r.header, r.name, r.data); }

// Whether `o` claims to be the compressed form of screen `r`.
bool looks_compressed(const InputRecord &r, const OutputRecord &o) {
  int end_c = r.end > SPARE_END ? r.end : SPARE_END;
  return o.header[0] == r.header[0] && o.header[1] == r.header[1] && o.header[2] == r.header[2] &&
         o.header[8] == r.header[8] && o.header[3] == 0xC7 && o.name == r.name && o.end() == end_c &&
         o.start() > r.start && o.start() < 0xBF24;
}

// What the converter must make of a screen record, worked out here on
// purpose without its code table or encoder (an oracle of this checker's
// own): the codes are the longest run of byte values that the record's
// data block (text lines included) never uses and that are not forbidden,
// in the normal order v, v+1, ... or in the +128 order v, v+128, v+1, ...
// from an even position; with L copies for the longest code, a run of r
// equal bytes costs a literal and ceil((r - 1) / L) more bytes (a single
// copy is a literal, the same size as a code). The screen is compressed
// exactly when its data block is whole, L >= 1, and the n encoded bytes
// plus the 68 bytes of the routines are fewer than the area's.
struct Expected {
  bool used[256] = {};   // the values the data block holds
  bool compressed = false;
  int longest_code = 0;  // L
  int encoded = 0;       // n, when L >= 1
  int area = 0;          // bytes from the start to #BF3F
};

Expected expected_size(const InputRecord &r) {
  Expected e;
  e.area = AREA_END + 1 - r.start;
  if (static_cast<int>(r.data.size()) < r.wanted) return e;
  const std::uint8_t *data = r.data.data();
  for (size_t i = 0; i < r.data.size(); ++i) e.used[data[i]] = true;
  bool used[256];
  for (int v = 0; v < 256; ++v) used[v] = e.used[v] || forbidden_value(v);
  // The longest run of free positions in one order, from an allowed start:
  // each maximal run of free positions once, cut to begin where a run may.
  auto longest = [&](auto value_at, bool even_start) {
    int best = 0;
    for (int from = 0; from < 256;) {
      if (used[value_at(from)]) {
        ++from;
        continue;
      }
      int to = from;
      while (to + 1 < 256 && !used[value_at(to + 1)]) ++to;
      const int first = even_start && from % 2 == 1 ? from + 1 : from;
      if (first <= to) best = std::max(best, to - first);
      from = to + 1;
    }
    return best;
  };
  e.longest_code = std::max(longest([](int p) { return p; }, false),
                            longest([](int p) { return p % 2 == 0 ? p / 2 : p / 2 + 128; }, true));
  if (e.longest_code == 0) return e;
  const std::uint8_t *area = r.data.data();
  for (int k = 0; k < e.area;) {
    int run = 1;
    while (k + run < e.area && area[k + run] == area[k]) ++run;
    e.encoded += 1 + (run - 1 + e.longest_code - 1) / e.longest_code;
    k += run;
  }
  e.compressed = e.encoded + 68 < e.area;
  return e;
}

// The zero-page operands of both routines name the four variables from
// `base`. Returns why not, or empty.
std::string zero_page_check(const std::uint8_t *init, const std::uint8_t *loop, int base) {
  for (const auto &zp : INIT_ZP)
    if (init[zp[0]] != ((base + zp[1]) & 0xFF)) return fmt("start routine byte %ld does not follow base %02lX", zp[0], base);
  for (const auto &zp : LOOP_ZP)
    if (loop[zp[0]] != ((base + zp[1]) & 0xFF)) return fmt("decompressor byte %ld does not follow base %02lX", zp[0], base);
  return "";
}

// Whether the body `b` of a compressed record of `n` encoded bytes is `a`
// (decoded and found right before) with only its zero-page operands
// moved, correctly, to `base`. Decoding does not depend on those operands,
// so `b` is then right too.
bool relocated_copy(const Bytes &a, std::span<const std::uint8_t> b, int n, int base) {
  if (a.size() != b.size() || static_cast<int>(b.size()) < 68 + n) return false;
  const size_t loop = 28 + static_cast<size_t>(n);
  if (!zero_page_check(b.data(), b.data() + loop, base).empty()) return false;
  // Equal between the operands, which are in increasing order.
  size_t from = 0;
  auto same_up_to = [&](size_t to) {
    const bool same = std::memcmp(a.data() + from, b.data() + from, to - from) == 0;
    from = to + 1;
    return same;
  };
  for (const auto &zp : INIT_ZP)
    if (!same_up_to(static_cast<size_t>(zp[0]))) return false;
  for (const auto &zp : LOOP_ZP)
    if (!same_up_to(loop + static_cast<size_t>(zp[0]))) return false;
  return same_up_to(b.size());
}

// Rebuilds the picture as the Oric does from the record's bytes, with the
// parameters patched into its own routines, and compares it with the
// input. Returns why it does not match, or empty.
std::string verify_compressed(const InputRecord &r, const OutputRecord &o, int base, const Expected &e) {
  if (!o.complete) return "compressed record cut short";
  if (static_cast<int>(r.data.size()) != r.wanted) return "a screen whose data block was cut short was compressed";
  const int n = 0xBF24 - o.start();
  if (n != e.encoded) return fmt("%ld encoded bytes, the oracle gives %ld", n, e.encoded);
  const int area = AREA_END + 1 - r.start;
  if (n + 68 >= area) return fmt("compressed into %ld + 68 bytes, not below the area's %ld", n, area);
  const int tail = r.end > SPARE_END ? r.end - SPARE_END : 0;
  if (static_cast<int>(o.data.size()) != 68 + n + tail) return "compressed record of the wrong size";
  const std::uint8_t *init = o.data.data();
  const std::uint8_t *stream = init + 28;
  const std::uint8_t *loop = stream + n;
  const std::uint8_t *text = loop + 40;

  for (int i = 0; i < 28; ++i) {
    bool varies = std::find(std::begin(INIT_PER_SCREEN), std::end(INIT_PER_SCREEN), i) != std::end(INIT_PER_SCREEN);
    for (const auto &zp : INIT_ZP) varies = varies || zp[0] == i;
    if (!varies && init[i] != INIT_IMAGE[i]) return fmt("start routine byte %ld is %02lX", i, init[i]);
  }
  for (int i = 0; i < 40; ++i) {
    bool varies = std::find(std::begin(LOOP_PER_SCREEN), std::end(LOOP_PER_SCREEN), i) != std::end(LOOP_PER_SCREEN);
    for (const auto &zp : LOOP_ZP) varies = varies || zp[0] == i;
    if (!varies && loop[i] != LOOP_IMAGE[i]) return fmt("decompressor byte %ld is %02lX", i, loop[i]);
  }
  const std::string zero_page = zero_page_check(init, loop, base);
  if (!zero_page.empty()) return zero_page;

  // The pointers, as the start routine builds them.
  if ((init[3] != 0x00 && init[3] != 0xFF) || (init[13] != 0x00 && init[13] != 0xFF)) return "EOR mask not 00 or FF";
  for (int i : {1, 7, 11, 17})
    if (forbidden_value(init[i])) return fmt("forbidden value %02lX at start routine byte %ld", init[i], i);
  const int L = (init[1] ^ init[3]) + 256 * init[7];
  const int D = (init[11] ^ init[13]) + 256 * ((init[17] - 1) & 0xFF);
  if (L != LOOP_AT - n) return fmt("read pointer #%04lX, the encoded bytes start at #%04lX", L, LOOP_AT - n);
  if (D != r.start - 1) return fmt("write pointer #%04lX for a screen at #%04lX", D, r.start);

  // The code table, as the decompressor reads it.
  const int first = loop[0];
  if (loop[9] != 0x0A && loop[9] != 0x18) return fmt("decompressor byte 9 is %02lX", loop[9]);
  const bool plus128 = loop[9] == 0x0A;
  const int magic = loop[11];
  const int count = loop[15];
  if (magic != (((plus128 ? 2 : 1) * (256 - first)) & 0xFF)) return "index addend does not match the first code";
  if (count < 2 || count > 192) return fmt("code count %ld", count);
  if (count - 1 != e.longest_code) return fmt("codes up to %ld copies, the oracle gives %ld", count - 1, e.longest_code);
  const bool *used = e.used;
  const int first_pos = plus128 ? 2 * first : first;
  if (first_pos + count - 1 > 255) return "code run passes the last position";
  for (int k = 0; k < count; ++k) {
    int pos = first_pos + k;
    int v = plus128 ? (pos % 2 ? pos / 2 + 128 : pos / 2) : pos;
    if (forbidden_value(v)) return fmt("forbidden value %ld is a code", v);
    if (used[v]) return fmt("code %ld occurs in the record", v);
  }

  // The Oric's memory: the record at its load address over an old picture.
  static std::uint8_t m[0x10000];
  static const std::vector<std::uint8_t> old_picture = [] {
    std::vector<std::uint8_t> v(0xC000 - 0x9F00);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>((0x9F00 + i) * 7 + 0x35);
    return v;
  }();
  std::memcpy(m + 0x9F00, old_picture.data(), old_picture.size());
  std::copy(o.data.begin(), o.data.end(), m + o.start());
  int rp = L;
  int wp = D;
  for (;;) {
    if (rp > LOOP_AT) return fmt("the decompressor reads past its end marker, at #%04lX", rp);
    int b = m[rp];
    int k = plus128 ? (((b << 1) & 0xFF) + magic + (b >> 7)) & 0xFF : (b + magic) & 0xFF;
    if (k == 0) break;
    int value = k < count ? m[wp] : b;
    int copies = k < count ? k : 1;
    for (int c = 0; c < copies; ++c) {
      wp = (wp + 1) & 0xFFFF;
      if (wp > rp) return fmt("a write at #%04lX overtakes the read pointer #%04lX", wp, rp);
      m[wp] = static_cast<std::uint8_t>(value);
    }
    ++rp;
  }
  if (rp != LOOP_AT || wp != AREA_END) return fmt("decoding ends with read #%04lX, write #%04lX", rp, wp);
  if (std::memcmp(m + r.start, r.data.data(), static_cast<size_t>(area)) != 0)
    for (int a = r.start; a <= AREA_END; ++a)
      if (m[a] != r.data[a - r.start]) return fmt("decoded #%04lX is %02lX", a, m[a], 0) + fmt(", input %02lX", r.data[a - r.start]);
  for (int i = 0; i < 40; ++i)
    if (m[LOOP_AT + i] != loop[i]) return "decoding wrote into the decompressor";
  for (int i = 0; i < tail; ++i)
    if (text[i] != r.data[TEXT_START - r.start + i]) return fmt("text line byte #%04lX differs", TEXT_START + i);
  return "";
}

// One conversion in this process, in memory: the converter's own
// procedures over its run state, with `in` and `out` on files that live
// in memory (memfd_create) and the messages (standard output) collected
// with open_memstream. Nothing touches the file system. The files have
// descriptors and are regular, so the converter reads and writes them as
// it does files on disk: through a memory map of the input and its own
// output buffer (streams without a descriptor would take its fallback
// path instead).
struct MemoryRun {
  int status = -1;
  Bytes output;
  std::string messages;
};

// A file in memory holding `bytes`, read from its start; -1 on failure.
int memory_file(const char *name, const Bytes &bytes) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

Bytes file_bytes(int fd) {
  struct stat st;
  Bytes b;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return b;
  b.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < b.size()) {
    const ssize_t n = pread(fd, b.data() + done, b.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  b.resize(done);
  return b;
}

// The conversion itself, its messages going to standard output.
void convert_in_memory(const Bytes &input, const std::string &option, MemoryRun &run) {
  const int in_fd = memory_file("in.tap", input);
  const int out_fd = memory_file("out.tap", {});
  // The output's own descriptor stays open to read it back.
  const int out_dup = out_fd >= 0 ? dup(out_fd) : -1;
  std::FILE *in = in_fd >= 0 ? fdopen(in_fd, "rb") : nullptr;
  std::FILE *out = out_dup >= 0 ? fdopen(out_dup, "wb") : nullptr;
  if (in != nullptr && out != nullptr) {
    // A name that can never be a file: nothing on disk is the output.
    run.status = klimp::convert_streams(in, out, "in.tap", "/dev/null/out.tap", option.c_str());
  } else {
    if (in != nullptr) std::fclose(in);
    else if (in_fd >= 0) close(in_fd);
    if (out != nullptr) std::fclose(out);
    else if (out_dup >= 0) close(out_dup);
  }
  if (out_fd >= 0) {
    run.output = file_bytes(out_fd);
    close(out_fd);
  }
}

MemoryRun run_in_memory(const Bytes &input, const std::string &option) {
  MemoryRun run;  // status -1 when the messages cannot be collected
  captured::output(run.messages, [&] { convert_in_memory(input, option, run); });
  return run;
}

std::string last_line(const std::string &text) {
  if (text.empty() || text.back() != '\n') return "";
  size_t from = text.rfind('\n', text.size() - 2);
  return text.substr(from == std::string::npos ? 0 : from + 1);
}

}  // namespace

std::vector<InputRecord> read_records(const Bytes &input) {
  std::vector<InputRecord> records;
  Reader r{input};
  while (!r.eof) {
    if (!search(r)) break;
    InputRecord rec;
    for (std::uint8_t &h : rec.header) h = static_cast<std::uint8_t>(r.get());
    rec.start = rec.header[6] * 256 + rec.header[7];
    rec.end = rec.header[4] * 256 + rec.header[5];
    size_t length = 0;
    for (;;) {
      int b = r.get();
      if (b == 0 && !r.eof) break;
      if (length < 39) rec.name.push_back(static_cast<char>(b));
      ++length;
      if (r.eof) break;
    }
    rec.wanted = rec.end - rec.start + 1;
    if (rec.wanted > 0) {
      size_t have = std::min(static_cast<size_t>(rec.wanted), input.size() - r.pos);
      rec.data.assign(input.begin() + static_cast<long>(r.pos), input.begin() + static_cast<long>(r.pos + have));
      r.pos += have;
      if (have < static_cast<size_t>(rec.wanted)) r.eof = true;
    }
    if (rec.start >= 0x9FFF && rec.start <= AREA_END && rec.end >= AREA_END && rec.end <= 0xBFDF) rec.cls = 1;
    if (rec.start >= 0x9FFF && rec.end <= AREA_END - 1) rec.cls = -1;
    records.push_back(rec);
  }
  return records;
}

namespace {

// The input as the checker sees it, worked out once for all the runs of
// one input: its records and what the oracle expects of each screen.
struct Analysis {
  std::vector<InputRecord> ins;
  std::vector<Expected> expected;  // one per record; nothing expected of a record that is no screen
  explicit Analysis(const Bytes &input) : ins(read_records(input)) {
    expected.reserve(ins.size());
    for (const InputRecord &r : ins) expected.push_back(r.cls == 1 ? expected_size(r) : Expected{});
  }
};

// check_output() on an analysed input. `decoded`, when given, holds the
// compressed records of an earlier run of the same input, in order, each
// already decoded and found right: a record equal to its counterpart there
// (but for zero-page operands that follow this run's base) is not decoded
// again.
Conversion check_analysed(const Analysis &a, const std::string &option, int status, const Bytes &out,
                          const std::string &messages, const std::vector<Bytes> *decoded) {
  Conversion c;
  c.status = status;
  const std::string what = "with option '" + option + "': ";
  if (c.status != 0) {
    c.failure = what + fmt("exit status %ld", c.status);
    return c;
  }
  const bool keep = option == "-k";
  const int base = option.size() > 1 && option[1] == 'r' ? static_cast<int>(std::strtol(option.c_str() + 2, nullptr, 16)) : 0;

  std::vector<OutputRecord> outs;
  std::string bad = parse_output(out, outs);
  if (!bad.empty()) {
    c.failure = what + bad;
    return c;
  }
  const std::vector<InputRecord> &ins = a.ins;
  size_t j = 0;
  int compressed = 0, copied = 0, skipped = 0;
  for (size_t i = 0; i < ins.size(); ++i) {
    const InputRecord &r = ins[i];
    auto rec = [&] { return fmt("input record %ld (#%04lX-#%04lX): ", static_cast<long>(i + 1), r.start, r.end); };
    const Expected &e = a.expected[i];
    const bool claimed = r.cls == 1 && j < outs.size() && looks_compressed(r, outs[j]);
    if (e.compressed) {
      if (!claimed) {
        c.failure = what + rec() +
                    fmt("not compressed, but %ld encoded bytes + 68 are below the area's %ld", e.encoded, e.area);
        return c;
      }
      const size_t k = c.compressed_bytes.size();
      const bool known = decoded != nullptr && k < decoded->size() && outs[j].complete &&
                         0xBF24 - outs[j].start() == e.encoded &&
                         relocated_copy((*decoded)[k], outs[j].data, e.encoded, base);
      std::string why = known ? "" : verify_compressed(r, outs[j], base, e);
      if (!why.empty()) {
        c.failure = what + rec() + why;
        return c;
      }
      c.compressed_records.push_back(static_cast<int>(i));
      c.compressed_bytes.emplace_back(outs[j].data.begin(), outs[j].data.end());
      ++compressed;
      ++j;
      continue;
    }
    if (keep) {
      // A copy never starts above the record's start, a compressed form
      // always does.
      if (claimed) {
        c.failure = what + rec() + (e.longest_code == 0 ? std::string("compressed, but no code is free")
                                                        : fmt("compressed, but %ld encoded bytes + 68 are not below the "
                                                              "area's %ld", e.encoded, e.area));
        return c;
      }
      const Bytes want = copy_bytes(r);
      if (j >= outs.size() || outs[j].length != want.size() ||
          !std::equal(want.begin(), want.end(), out.begin() + static_cast<long>(outs[j].offset))) {
        c.failure = what + rec() + "not copied byte for byte";
        return c;
      }
      ++copied;
      ++j;
    } else {
      ++skipped;
    }
  }
  if (j != outs.size()) {
    c.failure = what + fmt("output record %ld matches no input record", static_cast<long>(j + 1));
    return c;
  }
  for (size_t k = 0; k + 1 < outs.size(); ++k)
    if (!outs[k].complete) {
      c.failure = what + "an output record other than the last is cut short";
      return c;
    }
  char want[160];
  std::snprintf(want, sizeof want, "* Done: %i file(s) read, %i compressed, %i copied, %i skipped; page 0 use #%04X-#%04X.\n",
                static_cast<int>(ins.size()), compressed, copied, skipped, base, base + 3);
  if (last_line(messages) != want)
    c.failure = what + "summary line \"" + last_line(messages) + "\", expected \"" + want + "\"";
  return c;
}


Conversion convert(const Analysis &a, const Bytes &input, const std::string &option,
                   const std::vector<Bytes> *decoded = nullptr) {
  MemoryRun run = run_in_memory(input, option);
  Conversion c = check_analysed(a, option, run.status, run.output, run.messages, decoded);
  c.messages = std::move(run.messages);
  c.output = std::move(run.output);
  return c;
}

}  // namespace

Conversion check_output(const Bytes &input, const std::string &option, int status, const Bytes &out,
                        const std::string &messages) {
  Conversion c = check_analysed(Analysis(input), option, status, out, messages, nullptr);
  c.messages = messages;
  return c;
}

Conversion convert_and_check(const Bytes &input, const std::string &option) { return convert(Analysis(input), input, option); }

int base_for(const Bytes &input) {
  unsigned sum = 0;
  for (size_t i = 0; i < input.size() && i < 64; ++i) sum = sum * 31 + input[i];
  return static_cast<int>(sum % 252) + 1;
}

std::string check_all_runs(const Bytes &input) {
  // Each run is checked against the input and the size oracle; the runs
  // must also agree on the compressed records themselves.
  // The records of the -k run are decoded; the same records in the other
  // runs (relocated with -rXX) need not be decoded again.
  const Analysis a(input);
  Conversion keep = convert(a, input, "-k");
  if (!keep.failure.empty()) return keep.failure;
  Conversion plain = convert(a, input, "", &keep.compressed_bytes);
  if (!plain.failure.empty()) return plain.failure;
  if (plain.compressed_records != keep.compressed_records) return "-k and no option compress different screens";
  if (plain.compressed_bytes != keep.compressed_bytes) return "-k changes a compressed record";
  char option[8];
  std::snprintf(option, sizeof option, "-r%02X", base_for(input));
  Conversion moved = convert(a, input, option, &keep.compressed_bytes);
  if (!moved.failure.empty()) return moved.failure;
  if (moved.compressed_records != keep.compressed_records) return std::string(option) + " compresses different screens";
  return "";
}

}  // namespace convcheck
