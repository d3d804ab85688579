#include "compress/rle.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/state.h"

namespace klimp {

namespace {

// Latest start whose area is encoded at all: a later one cannot save room.
constexpr int LAST_ENCODED_START = 0xBF27;

// Every encoded byte stands for at least one byte of the area: the stream
// is read from #BF40 - n upwards while the area is rebuilt from `start`,
// so this keeps the decompressor's write pointer behind its read pointer.
void emit(int b, [[maybe_unused]] int covers) {
  assert(covers >= 1);
  assert(compressed_screen_size < static_cast<int>(sizeof compressed_screen));
  compressed_screen[compressed_screen_size++] = static_cast<unsigned char>(b);
}

// `repeat` more copies of `prev`: full codes first, then the rest as one
// code, or as a second literal when it is a single copy.
void emit_repeats(int prev, int repeat) {
  // Subtraction, not division: most runs are shorter than one full code.
  for (; repeat >= dico_length; repeat -= dico_length) emit(dico[dico_length], dico_length);
  if (repeat == 1)
    emit(prev, 1);
  else if (repeat >= 2)
    emit(dico[repeat], repeat);
}

// First index from `k` on whose byte differs from `value`, or `size`.
int run_end(int k, int size, unsigned char value) {
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time; the lowest differing byte ends the run.
    const std::uint64_t pattern = value * 0x0101010101010101ull;
    while (k + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, Mem + k, sizeof word);
      if (word != pattern) return k + std::countr_zero(word ^ pattern) / 8;
      k += 8;
    }
  }
  while (k < size && Mem[k] == value) ++k;
  return k;
}

// Each run of equal bytes: the byte as a literal, then its repeats.
void encode_area(int size) {
  for (int k = 0; k < size;) {
    const unsigned char cur = Mem[k];
    int next = k + 1;
    if (next < size && Mem[next] == cur) next = run_end(next + 1, size, cur);
    emit(cur, 1);
    if (next - k > 1) emit_repeats(cur, next - k - 1);
    k = next;
  }
  assert(compressed_screen_size <= size);
}

void not_compressed(const char *why) {
  COMPRESS = 0;
  std::printf("-!- HIRES screen \"%s\" NOT compressed (%s) -!-\n", name, why);
  std::printf("---\n");
}

}  // namespace

void compress() {
  COMPRESS = 0;
  compressed_screen_size = 0;
  // Encoding bytes that were never read would put made-up data on the Oric.
  if (prog_size < end - start + 1) return not_compressed("data block cut short");
  int size = 0;
  // Without a repeat code nothing can be saved.
  if (start >= HIRES_FIRST && start <= LAST_ENCODED_START && dico_length > 0) {
    COMPRESS = 1;
    size = HIRES_LAST + 1 - start;
    encode_area(size);
  }
  int n = compressed_screen_size;
  if (n + ROUTINES_SIZE >= size) return not_compressed("would not save room");
  std::printf("* HIRES area compressed from %i bytes to %i.\n", size, n + ROUTINES_SIZE);
  std::printf("---\n");
  // The stream ends right below the decompressor, the start routine sits
  // right below the stream.
  start_compressed_screen = LOOP_ROUTINE_ADDRESS - n;
  start_compressed = start_compressed_screen - INIT_ROUTINE_SIZE;
  end_compressed = end > SPARE_LAST ? end : SPARE_LAST;
}

}  // namespace klimp
