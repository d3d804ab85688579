#include "compress/encode.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "hires/layout.h"
#include "loader/routines.h"

namespace klimp {

namespace {

// Latest start whose area is encoded at all: a later one cannot save room.
constexpr int LAST_ENCODED_START = 0xBF27;

struct Stream {
  unsigned char *out;
  int n;
};

// Every encoded byte stands for at least one byte of the area: the stream
// is read from #BF40 - n upwards while the area is rebuilt from `start`,
// so this keeps the decompressor's write pointer behind its read pointer.
void emit(Stream &s, int b, [[maybe_unused]] int covers) {
  assert(covers >= 1);
  assert(s.n < ENCODED_CAPACITY);
  s.out[s.n++] = static_cast<unsigned char>(b);
}

// `repeat` more copies of `prev`: full codes first, then the rest as one
// code, or as a second literal when it is a single copy.
void emit_repeats(Stream &s, const CodeTable &t, int prev, int repeat) {
  // Subtraction, not division: most runs are shorter than one full code.
  for (; repeat >= t.length; repeat -= t.length) emit(s, t.dico[t.length], t.length);
  if (repeat == 1)
    emit(s, prev, 1);
  else if (repeat >= 2)
    emit(s, t.dico[repeat], repeat);
}

// First index from `k` on whose byte differs from `value`, or `size`.
int run_end(const unsigned char *area, int k, int size, unsigned char value) {
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time; the lowest differing byte ends the run.
    const std::uint64_t pattern = value * 0x0101010101010101ull;
    while (k + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, area + k, sizeof word);
      if (word != pattern) return k + std::countr_zero(word ^ pattern) / 8;
      k += 8;
    }
  }
  while (k < size && area[k] == value) ++k;
  return k;
}

}  // namespace

int encode_area(const unsigned char *area, int size, const CodeTable &table, unsigned char *out) {
  assert(table.length >= 1);
  Stream s{out, 0};
  // Each run of equal bytes: the byte as a literal, then its repeats.
  for (int k = 0; k < size;) {
    const unsigned char cur = area[k];
    int next = k + 1;
    if (next < size && area[next] == cur) next = run_end(area, next + 1, size, cur);
    emit(s, cur, 1);
    if (next - k > 1) emit_repeats(s, table, cur, next - k - 1);
    k = next;
  }
  assert(s.n <= size);
  return s.n;
}

ScreenCode encode_screen(const unsigned char *block, int block_size, int start, int end, const CodeTable &table,
                         unsigned char *out) {
  ScreenCode c{};
  // Encoding bytes that were never read would put made-up data on the Oric.
  if (block_size < end - start + 1) {
    c.verdict = NotCompressed::cut_short;
    return c;
  }
  // Without a repeat code nothing can be saved.
  if (start >= hires::AREA_FIRST && start <= LAST_ENCODED_START && table.length > 0) {
    c.area_size = hires::PICTURE_LAST + 1 - start;
    c.encoded_size = encode_area(block, c.area_size, table, out);
  }
  c.record_size = c.encoded_size + ROUTINES_SIZE;
  if (c.record_size >= c.area_size) {
    c.verdict = NotCompressed::no_room;
    return c;
  }
  c.verdict = NotCompressed::no;
  // The stream ends right below the decompressor, the start routine sits
  // right below the stream.
  c.start_compressed_screen = LOOP_ROUTINE_ADDRESS - c.encoded_size;
  c.start_compressed = c.start_compressed_screen - INIT_ROUTINE_SIZE;
  c.end_compressed = end > hires::SPARE_LAST ? end : hires::SPARE_LAST;
  return c;
}

ScreenCode code_screen(const unsigned char *block, int block_size, int start, int end, unsigned char *out) {
  CodeTable table;
  choose_code_table(block, block_size, table);
  return encode_screen(block, block_size, start, end, table, out);
}

}  // namespace klimp
