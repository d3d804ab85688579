#include "compress/codes.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define KLIMP_HAVE_AVX512_PATH 1
#endif

#include "loader/routines.h"

namespace klimp {

namespace {

// A set of byte values or of positions in an order: bit i of word i / 64.
struct Mask {
  std::uint64_t w[4];
};

constexpr Mask forbidden_mask() {
  Mask m{};
  for (int v = 0; v < 256; ++v)
    if (forbidden(v)) m.w[v / 64] |= 1ull << (v % 64);
  return m;
}

constexpr Mask FORBIDDEN = forbidden_mask();

// The values that may become codes: absent from the block and not forbidden.
Mask free_values(const unsigned char seen[256]) {
  Mask m{};
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int c = 0; c < 16; ++c) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(seen + 16 * c));
    const auto bits = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    m.w[c / 4] |= static_cast<std::uint64_t>(bits) << (16 * (c % 4));
  }
#else
  for (int v = 0; v < 256; ++v) m.w[v / 64] |= static_cast<std::uint64_t>(seen[v] == 0) << (v % 64);
#endif
  for (int w = 0; w < 4; ++w) m.w[w] &= ~FORBIDDEN.w[w];
  return m;
}

// The 32 bits of `x` spread to the even bits of the result.
std::uint64_t spread(std::uint32_t x) {
  std::uint64_t v = x;
  v = (v | v << 16) & 0x0000FFFF0000FFFFull;
  v = (v | v << 8) & 0x00FF00FF00FF00FFull;
  v = (v | v << 4) & 0x0F0F0F0F0F0F0F0Full;
  v = (v | v << 2) & 0x3333333333333333ull;
  v = (v | v << 1) & 0x5555555555555555ull;
  return v;
}

// The +128 order v, v+128, v+1, v+129, ...: position 2p holds value p,
// position 2p+1 value p+128, so the low and high halves are interleaved.
Mask plus128_positions(const Mask &values) {
  Mask m;
  for (int w = 0; w < 4; ++w) {
    const int shift = 32 * (w % 2);
    const auto low = static_cast<std::uint32_t>(values.w[w / 2] >> shift);
    const auto high = static_cast<std::uint32_t>(values.w[2 + w / 2] >> shift);
    m.w[w] = spread(low) | spread(high) << 1;
  }
  return m;
}

// First position from `i` on whose bit is `bit`, or 256.
int next_with(const Mask &m, int i, bool bit) {
  while (i < 256) {
    std::uint64_t w = m.w[i / 64];
    if (!bit) w = ~w;
    w >>= i % 64;
    if (w != 0) return i + std::countr_zero(w);
    i = (i | 63) + 1;
  }
  return 256;
}

struct Run {
  int pos = 0;
  int length = 0;  // positions in the run minus one
};

// The longest run of set positions, the first among equals, taken when
// longer than `best` (or always, with `take_first`, for the first run).
// With `even_starts` a run may only begin at an even position: the
// decompressor's shift gives the run's first value twice its value as
// position, so a run from an odd position starts one later.
bool longest_run(const Mask &m, bool even_starts, bool take_first, Run &best) {
  bool found = false;
  for (int i = next_with(m, 0, true); i < 256;) {
    const int stop = next_with(m, i, false);
    const int from = even_starts ? (i + 1) & ~1 : i;
    if (from < stop && ((take_first && !found) || stop - 1 - from > best.length)) {
      best = {from, stop - 1 - from};
      found = true;
    }
    i = stop < 256 ? next_with(m, stop, true) : 256;
  }
  return found;
}

int value_at(int pos, bool plus128) { return plus128 ? (pos % 2) * 128 + pos / 2 : pos; }

}  // namespace

// Only presence matters, so each byte is a plain store: no increment waits
// for an earlier one on the same value.
namespace {

void mark_words(const unsigned char *block, int count, unsigned char present[256]) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, block + i, sizeof w);
    present[w & 0xFF] = 1;
    present[(w >> 8) & 0xFF] = 1;
    present[(w >> 16) & 0xFF] = 1;
    present[(w >> 24) & 0xFF] = 1;
    present[(w >> 32) & 0xFF] = 1;
    present[(w >> 40) & 0xFF] = 1;
    present[(w >> 48) & 0xFF] = 1;
    present[w >> 56] = 1;
  }
  for (; i < count; ++i) present[block[i]] = 1;
}

// Once every value that could become a code occurs, the table is empty
// whatever the rest of the block holds: the marking may stop there. It is
// looked at every FULL_CHECK bytes, where noise has mostly got that far
// (240 values among the first 2 KiB of random bytes) and the look costs
// next to nothing against the marking of the bytes between.
constexpr int FULL_CHECK = 2048;

bool every_usable_value_present(const unsigned char present[256]) {
  const Mask free = free_values(present);
  return (free.w[0] | free.w[1] | free.w[2] | free.w[3]) == 0;
}

// mark_words, stopping early as above when `may_stop`.
void mark_words_until_full(const unsigned char *block, int count, unsigned char present[256], bool may_stop) {
  if (!may_stop) return mark_words(block, count, present);
  for (int at = 0; at < count; at += FULL_CHECK) {
    mark_words(block + at, count - at < FULL_CHECK ? count - at : FULL_CHECK, present);
    if (every_usable_value_present(present)) return;
  }
}

#if defined(KLIMP_HAVE_AVX512_PATH)
// A byte equal to one already looked at adds no value: 64 bytes at a
// time, only the bytes that differ from the one before, the one two before
// (dithers) and the one a screen line (40 bytes) up are gathered
// (VPCOMPRESSB) and marked, eight stores a word as above. Pictures repeat
// a lot, and the store port sets the pace. The lanes past the gathered
// ones hold the group's first byte, whose value is marked anyway (it is
// gathered, or equals an earlier byte whose value is). With `may_stop` it
// stops early as mark_words_until_full does.
__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) void mark_changes_avx512(const unsigned char *block,
                                                                                 int count,
                                                                                 unsigned char present[256],
                                                                                 bool may_stop) {
  constexpr int LINE = 40;
  int i = count < LINE ? count : LINE;
  mark_words(block, i, present);
  alignas(64) unsigned char gathered[64];
  int look_at = FULL_CHECK;
  for (; i + 64 <= count; i += 64) {
    if (may_stop && i >= look_at) {
      if (every_usable_value_present(present)) return;
      look_at += FULL_CHECK;
    }
    // The block comes from the page cache, mostly not in any cache yet:
    // asked for a little ahead, also across the page boundaries where the
    // processor's own prefetching stops (a prefetch never faults).
    _mm_prefetch(reinterpret_cast<const char *>(block + i + 2048), _MM_HINT_T0);
    const __m512i now = _mm512_loadu_si512(block + i);
    const __mmask64 changed = _mm512_cmpneq_epi8_mask(now, _mm512_loadu_si512(block + i - 1)) &
                              _mm512_cmpneq_epi8_mask(now, _mm512_loadu_si512(block + i - 2)) &
                              _mm512_cmpneq_epi8_mask(now, _mm512_loadu_si512(block + i - LINE));
    if (changed == 0) continue;
    const int n = std::popcount(changed);
    // Where nearly every byte is new, gathering them would save nothing.
    if (n > 48) {
      mark_words(block + i, 64, present);
      continue;
    }
    const __m512i first = _mm512_set1_epi8(static_cast<char>(block[i]));
    _mm512_store_si512(gathered, _mm512_mask_compress_epi8(first, changed, now));
    mark_words(gathered, (n + 7) / 8 * 8, present);
  }
  mark_words(block + i, count - i, present);
}

// Asked on every call: a load and a bit test, where a cached answer would
// need a guarded static.
bool cpu_has_avx512_compress() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi2");
}
#endif

}  // namespace

bool presence_available(Presence way) {
#if defined(KLIMP_HAVE_AVX512_PATH)
  if (way == Presence::avx512) return cpu_has_avx512_compress();
#else
  if (way == Presence::avx512) return false;
#endif
  return true;
}

namespace {

// mark_present; with `may_stop` the marking may end as soon as every usable
// value is marked, leaving the other values unmarked.
void mark(const unsigned char *block, int count, unsigned char present[256], Presence way, bool may_stop) {
  std::memset(present, 0, 256);
#if defined(KLIMP_HAVE_AVX512_PATH)
  if (way == Presence::avx512 || (way == Presence::best && cpu_has_avx512_compress()))
    return mark_changes_avx512(block, count, present, may_stop);
#else
  (void)way;  // one way only without the AVX-512 path
#endif
  mark_words_until_full(block, count, present, may_stop);
}

}  // namespace

void mark_present(const unsigned char *block, int count, unsigned char present[256], Presence way) {
  mark(block, count, present, way, false);
}

void choose_code_table(const unsigned char *block, int count, CodeTable &table, Presence way) {
  unsigned char present[256];
  mark(block, count, present, way, true);
  choose_from_present(present, table);
}

void choose_from_present(const unsigned char present[256], CodeTable &table) {
  const Mask normal = free_values(present);
  // The normal order first, then a strictly longer +128 run replaces it.
  Run best;
  longest_run(normal, false, true, best);
  const bool plus128 = longest_run(plus128_positions(normal), true, false, best);
  std::memset(table.dico, 0, sizeof table.dico);
  table.length = best.length;
  table.start_pos = best.pos;
  table.plus128 = plus128 ? 1 : 0;
  for (int k = 0; k <= best.length; ++k) table.dico[k] = value_at(best.pos + k, plus128);
  table.start_value = table.dico[0];
}

}  // namespace klimp
