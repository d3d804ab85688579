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

#if defined(__SSE2__) || defined(KLIMP_HAVE_AVX2_PATH)
// Bits from `from` on, one at a time; bits past the last pair stay 0.
void map_tail(const unsigned char *area, int from, int size, PairMap &map) {
  for (int i = from; i + 1 < size; ++i)
    map.w[i / 64] |= static_cast<std::uint64_t>(area[i] == area[i + 1]) << (i % 64);
}
#endif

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

// The runs that need a code in word `pairs` of a map, and are no longer
// than eight bytes; `before` and `after` are the words around it. A run
// that crosses into the next word counts as short: this only chooses the
// faster way of encoding.
__attribute__((target("avx2,popcnt"))) int short_runs(std::uint64_t before, std::uint64_t pairs,
                                                      std::uint64_t after) {
  const std::uint64_t starts = pairs & (pairs >> 1 | after << 63) & ~(pairs << 1 | before >> 63);
  // Eight equal pairs from each bit on: a run of nine bytes or more.
  std::uint64_t longer = pairs & pairs >> 1;
  longer &= longer >> 2;
  longer &= longer >> 4;
  return std::popcount(starts & ~longer);
}

// Also counts the short runs (short_runs), on the way.
__attribute__((target("avx2,popcnt"))) int map_pairs_avx2(const unsigned char *area, int size, PairMap &map) {
  int runs = 0;
  std::uint64_t two_back = 0, one_back = 0;  // the words before the last one
  int i = 0;
  for (; i + 64 + 1 <= size; i += 64) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(area + i));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(area + i + 1));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(area + i + 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(area + i + 33));
    const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a0, b0)));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a1, b1)));
    const std::uint64_t word = low | static_cast<std::uint64_t>(high) << 32;
    map.w[i / 64] = word;
    runs += short_runs(two_back, one_back, word);
    two_back = one_back;
    one_back = word;
  }
  map_tail(area, i, size, map);
  // The word before the last ones, then the last ones.
  const int words = (size + 63) / 64;
  for (int w = i / 64 - 1; w < words; ++w)
    if (w >= 0) runs += short_runs(w > 0 ? map.w[w - 1] : 0, map.w[w], map.w[w + 1]);
  return runs;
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

#if defined(KLIMP_HAVE_AVX2_PATH)
// The AVX2 scan goes the other way round for tables of two codes or more.
// Looking eight bytes ahead of each byte, a vector at a time, it finds the
// runs of up to eight equal bytes and how long each is, and writes the area
// to `out` with each such run's code in place of its second byte; the
// longer runs, and those in the area's last bytes, get their codes from the
// bit map of equal neighbours afterwards, one at a time. Then the bytes to
// keep are packed together in place, eight at a time, by a byte shuffle:
// a byte is dropped exactly when it equals the two before it, except where
// a run of more repeats than one code covers keeps bytes for its further
// codes (a bit map of them, `extra`). The short runs, which cost the other
// scans a copy, a length and two guesses each, cost nothing of their own.
constexpr int SHORT_RUN = 8;

// For each set of kept bytes among eight (bit i: byte i kept), the order
// that gathers them to the front, and their number.
struct PackTable {
  std::uint64_t order[256];
  unsigned char count[256];
};

constexpr PackTable make_pack_table() {
  PackTable t{};
  for (int keep = 0; keep < 256; ++keep) {
    int n = 0;
    for (int i = 0; i < 8; ++i)
      if (keep >> i & 1) t.order[keep] |= static_cast<std::uint64_t>(i) << (8 * n++);
    t.count[keep] = static_cast<unsigned char>(n);
  }
  return t;
}

constexpr PackTable PACK = make_pack_table();

void keep_bits(PairMap &extra, int from, int to) {
  for (int i = from; i < to; ++i) extra.w[i / 64] |= 1ull << (i % 64);
}

// The run that needs a code from `first`, written in place: its code, or
// for more repeats than one code covers, its full codes and the rest, with
// the bytes that carry them kept. Its end is read from `map`.
[[gnu::noinline]] void put_run(const PairMap &map, const CodeTable &table, int first, unsigned char *out,
                               PairMap &extra) {
  int v = first / 64;
  const std::uint64_t rest = map.w[v] >> (first % 64);
  int last_pair;
  if (rest != ~0ull >> (first % 64)) {
    last_pair = first + std::countr_one(rest) - 1;
  } else {
    ++v;
    while (map.w[v] == ~0ull) ++v;
    last_pair = 64 * v + std::countr_one(map.w[v]) - 1;
  }
  int repeat = last_pair + 1 - first;
  int at = first + 1;
  for (; repeat >= table.length; repeat -= table.length)
    out[at++] = static_cast<unsigned char>(table.dico[table.length]);
  // A single copy more stays the byte it is.
  if (repeat == 1) ++at;
  if (repeat >= 2) out[at++] = static_cast<unsigned char>(table.dico[repeat]);
  assert(at <= last_pair + 2);
  keep_bits(extra, first + 2, at);
}

// Each byte of `now` one place up, the last byte of `before` in front.
__attribute__((target("avx2"))) __m256i one_up(__m256i now, __m256i before) {
  return _mm256_alignr_epi8(now, _mm256_permute2x128_si256(before, now, 0x21), 15);
}

// Packs the bytes of `from` (eight) that `keep` marks to `to`; returns how
// many. Eight bytes are stored: the packing never overtakes the bytes
// still to read.
__attribute__((target("avx2"))) int pack8(const unsigned char *from, unsigned keep, unsigned char *to) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(from));
  const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&PACK.order[keep]));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(to), _mm_shuffle_epi8(bytes, order));
  return PACK.count[keep];
}

__attribute__((target("avx2"))) int encode_packed_avx2(const unsigned char *area, int size, const CodeTable &table,
                                                       const PairMap &map, unsigned char *out) {
  assert(table.length >= 2);
  const int words = (size + 63) / 64;
  PairMap one_by_one, extra;
  for (PairMap *m : {&one_by_one, &extra})
    std::memset(m->w, 0, sizeof(std::uint64_t) * static_cast<size_t>(words + 1));

  // The short runs, 32 bytes at a time, up to the last word boundary that
  // eight more bytes follow.
  alignas(16) unsigned char low_codes[16] = {};
  for (int k = 0; k < 16 && k <= table.length; ++k) low_codes[k] = static_cast<unsigned char>(table.dico[k]);
  const __m256i codes = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(low_codes)));
  const __m256i shorter = _mm256_set1_epi8(static_cast<char>(table.length < SHORT_RUN ? table.length : SHORT_RUN));

  __m256i pairs_before = _mm256_setzero_si256(), code_before = pairs_before, coded_before = pairs_before;
  const int vector_end = size >= SHORT_RUN ? (size - SHORT_RUN) / 64 * 64 : 0;
  for (int i = 0; i < vector_end; i += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(area + i));
    // Lane j of `equal` stays set while the bytes from j to j + k are all
    // equal; `repeat` counts the k that passed (the copies that follow, up
    // to eight).
    __m256i equal = _mm256_cmpeq_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(area + i + 1)));
    const __m256i pairs = equal;
    __m256i repeat = _mm256_sub_epi8(_mm256_setzero_si256(), equal);
    __m256i needs_code = equal;
    for (int k = 2; k <= SHORT_RUN; ++k) {
      const __m256i ahead = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(area + i + k));
      equal = _mm256_and_si256(equal, _mm256_cmpeq_epi8(bytes, ahead));
      repeat = _mm256_sub_epi8(repeat, equal);
      if (k == 2) needs_code = equal;  // three equal bytes or more
    }
    const __m256i starts = _mm256_andnot_si256(one_up(pairs, pairs_before), needs_code);
    const __m256i coded = _mm256_and_si256(starts, _mm256_cmpgt_epi8(shorter, repeat));
    const __m256i code = _mm256_shuffle_epi8(codes, repeat);
    // The code goes one byte up, in place of the run's second byte.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                        _mm256_blendv_epi8(bytes, one_up(code, code_before), one_up(coded, coded_before)));
    one_by_one.w[i / 64] |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                                _mm256_movemask_epi8(_mm256_andnot_si256(coded, starts))))
                            << (i % 64);
    pairs_before = pairs;
    code_before = code;
    coded_before = coded;
  }
  // The last bytes as they stand, the code of a run that begins right
  // before them, and their runs.
  if (size > vector_end) std::memcpy(out + vector_end, area + vector_end, static_cast<size_t>(size - vector_end));
  if (vector_end > 0 && _mm256_movemask_epi8(coded_before) < 0)
    out[vector_end] = static_cast<unsigned char>(_mm256_extract_epi8(code_before, 31));
  for (int w = vector_end / 64; w < words; ++w) {
    const std::uint64_t pairs = map.w[w];
    const std::uint64_t on = pairs >> 1 | map.w[w + 1] << 63;                  // the next pair equal too
    const std::uint64_t from = pairs << 1 | (w > 0 ? map.w[w - 1] >> 63 : 0);  // the pair before equal too
    one_by_one.w[w] = pairs & on & ~from;
  }
  for (int w = 0; w < words; ++w)
    for (std::uint64_t starts = one_by_one.w[w]; starts != 0; starts &= starts - 1) {
      // Most end in their word with one code.
      const int s = std::countr_zero(starts);
      const int repeat = std::countr_one(map.w[w] >> s);
      if (repeat < 64 - s && repeat < table.length)
        out[64 * w + s + 1] = static_cast<unsigned char>(table.dico[repeat]);
      else
        put_run(map, table, 64 * w + s, out, extra);
    }

  // The packing, in place: byte i is kept unless bytes i - 2, i - 1 and i
  // are equal, or a long run keeps it.
  unsigned char *to = out;
  std::uint64_t before = 0;
  int w = 0;
  for (; 64 * (w + 1) <= size; ++w) {
    const std::uint64_t pairs = map.w[w];
    const std::uint64_t keep = ~((pairs << 1 | before >> 63) & (pairs << 2 | before >> 62)) | extra.w[w];
    before = pairs;
    const unsigned char *from = out + 64 * w;
    assert(to <= from);
    if (keep == ~0ull) {
      const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from));
      const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 32));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), low);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32), high);
      to += 64;
    } else if (keep != 0) {
      for (int j = 0; j < 64; j += 8) to += pack8(from + j, static_cast<unsigned>(keep >> j) & 0xFF, to);
    }
  }
  // The last bytes: whole groups of eight, then one at a time.
  const std::uint64_t pairs = map.w[w];
  const std::uint64_t keep = ~((pairs << 1 | before >> 63) & (pairs << 2 | before >> 62)) | extra.w[w];
  const int rest = size - 64 * w;
  const unsigned char *from = out + 64 * w;
  int j = 0;
  for (; j + 8 <= rest; j += 8) to += pack8(from + j, static_cast<unsigned>(keep >> j) & 0xFF, to);
  for (; j < rest; ++j)
    if (keep >> j & 1) *to++ = from[j];
  assert(to <= out + size);
  return static_cast<int>(to - out);
}

// Packing costs about as much as copying the stretches between runs when
// there is one short run in sixteen bytes (measured on runs of three to
// eight bytes between stretches of every length); with fewer, or with
// longer runs, which packing leaves to the slower way, the stretches are
// copied.
bool worth_packing(int short_runs, int size) { return 16 * short_runs >= size; }
#endif

// Asked on every call: a load and a bit test, where a cached answer would
// need a guarded static.
bool cpu_has_avx2() {
#if defined(KLIMP_HAVE_AVX2_PATH)
  // The AVX2 scan counts bits too (every processor with AVX2 can).
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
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
    case Scan::avx2_packed:
      return cpu_has_avx2();
    case Scan::best:
      return true;
  }
  return false;
}

int encode_area(const unsigned char *area, int size, const CodeTable &table, unsigned char *out, Scan scan) {
  assert(table.length >= 1);
  assert(scan_available(scan));
  assert(size <= ENCODED_CAPACITY);
  const bool choose = scan == Scan::best;
  if (choose) scan = cpu_has_avx2() ? Scan::avx2 : scan_available(Scan::sse2) ? Scan::sse2 : Scan::bytes;
  Stream s{out, 0};
  if (scan == Scan::bytes) {
    encode_bytes(area, size, table, s);
  } else {
    PairMap map;
    std::memset(map.w, 0, sizeof(std::uint64_t) * static_cast<size_t>((size + 63) / 64 + 1));
#if defined(KLIMP_HAVE_AVX2_PATH)
    if (scan == Scan::avx2 || scan == Scan::avx2_packed) {
      const int runs = map_pairs_avx2(area, size, map);
      if (choose && worth_packing(runs, size)) scan = Scan::avx2_packed;
    }
#endif
#if defined(__SSE2__)
    if (scan == Scan::sse2) map_pairs_sse2(area, size, map);
#endif
#if defined(KLIMP_HAVE_AVX2_PATH)
    if (scan == Scan::avx2_packed && table.length >= 2)
      s.n = encode_packed_avx2(area, size, table, map, out);
    else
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
