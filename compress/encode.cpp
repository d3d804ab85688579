#include "compress/encode.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KLIMP_HAVE_AVX2_PATH 1
#endif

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

// Byte at a time: each run of equal bytes, the byte as a literal, then its
// repeats.
void encode_bytes(const unsigned char *area, int size, const CodeTable &table, Stream &s) {
  for (int k = 0; k < size;) {
    const unsigned char cur = area[k];
    int next = k + 1;
    if (next < size && area[next] == cur) next = run_end(area, next + 1, size, cur);
    emit(s, cur, 1);
    if (next - k > 1) emit_repeats(s, table, cur, next - k - 1);
    k = next;
  }
}

// The vector scans compare every byte with the next one, a vector at a
// time, into a bit map: bit i set when bytes i and i + 1 are equal. The
// map then shows at once where the runs that need a code start (three or
// more equal bytes, or two with a table of one code), and everything
// between two such runs is written as it stands: a single byte is a
// literal and, with two codes or more, a pair is two literals, exactly
// what the byte scan makes of them.
constexpr int MAP_WORDS = ENCODED_CAPACITY / 64 + 2;

struct PairMap {
  std::uint64_t w[MAP_WORDS];
};

// Bits from `from` on, one at a time; bits past the last pair stay 0.
void map_tail(const unsigned char *area, int from, int size, PairMap &map) {
  for (int i = from; i + 1 < size; ++i)
    map.w[i / 64] |= static_cast<std::uint64_t>(area[i] == area[i + 1]) << (i % 64);
}

#if defined(__SSE2__)
void map_pairs_sse2(const unsigned char *area, int size, PairMap &map) {
  int i = 0;
  for (; i + 64 + 1 <= size; i += 64) {
    std::uint64_t word = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(area + i + 16 * q));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(area + i + 16 * q + 1));
      word |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))))
              << (16 * q);
    }
    map.w[i / 64] = word;
  }
  map_tail(area, i, size, map);
}
#endif

#if defined(KLIMP_HAVE_AVX2_PATH)
// Built for AVX2 whatever the build's target; called only after the
// processor was asked.
__attribute__((target("avx2"))) void map_pairs_avx2(const unsigned char *area, int size, PairMap &map) {
  int i = 0;
  for (; i + 64 + 1 <= size; i += 64) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(area + i));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(area + i + 1));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(area + i + 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(area + i + 33));
    const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a0, b0)));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a1, b1)));
    map.w[i / 64] = low | static_cast<std::uint64_t>(high) << 32;
  }
  map_tail(area, i, size, map);
}
#endif

// Copies the literals from `from` up to `to` into `out` at `n` and
// returns the stream's new end: the plain copy, for the area's last bytes.
[[gnu::noinline]] int copy_literals_at_end(const unsigned char *area, int from, int to, unsigned char *out, int n) {
  assert(n <= from);
  if (to > from) std::memcpy(out + n, area + from, static_cast<size_t>(to - from));
  return n + (to - from);
}

// The same in one go while `to` lies 16 bytes or more before the area's
// end. Sixteen bytes at a time may run past `to`, but stay inside the area
// and, as the stream is never longer than the area behind it, inside the
// stream's room; the bytes past the stream's end are overwritten later.
// At least one store, even for no literal: most stretches are short, and a
// loop that may run no time at all costs a guess per run.
int copy_literals(const unsigned char *area, int from, int to, unsigned char *out, int n) {
  assert(n <= from);
  const int count = to - from;
  int i = 0;
  do {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(area + from + i)));
#else
    std::memcpy(out + n + i, area + from + i, 16);
#endif
    i += 16;
  } while (i < count);
  return n + count;
}

// A run longer than one code, or with a table of one code.
[[gnu::noinline]] int emit_long_run(const CodeTable &table, unsigned char cur, int repeat, unsigned char *out, int n) {
  Stream s{out, n};
  emit(s, cur, 1);
  emit_repeats(s, table, cur, repeat);
  return s.n;
}

// Last byte of a run that reaches the end of word `w` of the map, and the
// word where it ends.
[[gnu::noinline]] int long_run_last(const PairMap &map, int w, int &end_word) {
  int v = w + 1;
  while (map.w[v] == ~0ull) ++v;
  end_word = v;
  return 64 * v + std::countr_one(map.w[v]);
}

template <bool ONE_CODE>
int encode_from_map(const unsigned char *area, int size, const CodeTable &table, const PairMap &map,
                    unsigned char *out) {
  // Locals, not a stream's fields: every byte stored into the stream could
  // alias them and force a reload.
  const int length = table.length;
  const int words = (size + 63) / 64;
  int n = 0;
  int done = 0;  // the area bytes before this index are in the stream
  for (int w = 0; w < words;) {
    const std::uint64_t pairs = map.w[w];
    const std::uint64_t after = map.w[w + 1];
    const std::uint64_t before = w > 0 ? map.w[w - 1] >> 63 : 0;
    // Where a code is needed, and where a run of equal bytes begins.
    const std::uint64_t need = ONE_CODE ? pairs : pairs & (pairs >> 1 | after << 63);
    std::uint64_t starts = need & ~(pairs << 1 | before);
    int next_word = w + 1;
    while (starts != 0) {
      const int bit = std::countr_zero(starts);
      starts &= starts - 1;
      const int first = 64 * w + bit;
      n = first + 16 <= size ? copy_literals(area, done, first, out, n)
                             : copy_literals_at_end(area, done, first, out, n);
      // The equal pairs from `first` on; a run that reaches the word's end
      // goes on through the words that are all pairs. The other starts in
      // those words lie inside the run, so the scan goes on after it.
      int last = first + std::countr_one(pairs >> bit);
      if (last == 64 * (w + 1)) {
        last = long_run_last(map, w, next_word);
        starts = 0;
      }
      const unsigned char cur = area[first];
      const int repeat = last - first;
      if (!ONE_CODE && repeat < length) {
        // The usual run: its byte and one code (with two codes or more a
        // pair never gets this far).
        assert(repeat >= 2 && n + 2 <= last + 1);
        out[n] = cur;
        out[n + 1] = static_cast<unsigned char>(table.dico[repeat]);
        n += 2;
      } else {
        n = emit_long_run(table, cur, repeat, out, n);
      }
      done = last + 1;
    }
    w = next_word;
  }
  return copy_literals_at_end(area, done, size, out, n);
}

// Asked on every call: a load and a bit test, where a cached answer would
// need a guarded static.
bool cpu_has_avx2() {
#if defined(KLIMP_HAVE_AVX2_PATH)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace

bool scan_available(Scan scan) {
  switch (scan) {
    case Scan::bytes:
      return true;
    case Scan::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case Scan::avx2:
      return cpu_has_avx2();
    case Scan::best:
      return true;
  }
  return false;
}

int encode_area(const unsigned char *area, int size, const CodeTable &table, unsigned char *out, Scan scan) {
  assert(table.length >= 1);
  assert(scan_available(scan));
  if (scan == Scan::best) scan = cpu_has_avx2() ? Scan::avx2 : scan_available(Scan::sse2) ? Scan::sse2 : Scan::bytes;
  assert(size <= ENCODED_CAPACITY);
  Stream s{out, 0};
  if (scan == Scan::bytes) {
    encode_bytes(area, size, table, s);
  } else {
    PairMap map;
    std::memset(map.w, 0, sizeof(std::uint64_t) * static_cast<size_t>((size + 63) / 64 + 1));
#if defined(KLIMP_HAVE_AVX2_PATH)
    if (scan == Scan::avx2) map_pairs_avx2(area, size, map);
#endif
#if defined(__SSE2__)
    if (scan == Scan::sse2) map_pairs_sse2(area, size, map);
#endif
    s.n = table.length == 1 ? encode_from_map<true>(area, size, table, map, out)
                            : encode_from_map<false>(area, size, table, map, out);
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
