#include "compress/rle.h"

#include <cassert>
#include <cstdio>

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
  for (int i = 0; i < repeat / dico_length; ++i) emit(dico[dico_length], dico_length);
  int r = repeat % dico_length;
  if (r == 1)
    emit(prev, 1);
  else if (r >= 2)
    emit(dico[r], r);
}

void encode_area(int size) {
  int prev = -1;
  int cur = -1;
  int repeat = 0;
  for (int k = 0; k <= size; ++k) {
    prev = cur;
    if (k < size) cur = Mem[k];
    if (k < size && cur == prev) {
      ++repeat;
      continue;
    }
    if (repeat > 0) emit_repeats(prev, repeat);
    repeat = 0;
    if (k < size) emit(cur, 1);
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
  start_compressed = 0xBF24 - n;
  start_compressed_screen = 0xBF40 - n;
  end_compressed = end > SPARE_LAST ? end : SPARE_LAST;
}

}  // namespace klimp
