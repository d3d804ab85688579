#include "compress/rle.h"

#include <cstdio>
#include <cstring>

#include "compress/encode.h"
#include "driver/state.h"
#include "tap/records.h"

namespace klimp {

namespace {

void not_compressed(const char *why) {
  COMPRESS = 0;
  char shown[tap::NAME_KEPT + 1];
  std::printf("-!- HIRES screen \"%s\" NOT compressed (%s) -!-\n", tap::printable_name(name, shown), why);
  std::printf("---\n");
}

}  // namespace

static_assert(sizeof compressed_screen == ENCODED_CAPACITY, "the encoder fills the whole buffer at most");

void compress() {
  CodeTable table;
  std::memcpy(table.dico, dico, sizeof table.dico);
  table.length = dico_length;
  table.start_value = dico_start_value;
  table.start_pos = dico_start_pos;
  table.plus128 = plus128flag;
  const ScreenCode c = encode_screen(Mem, prog_size, start, end, table, compressed_screen);
  COMPRESS = c.verdict == NotCompressed::no;
  compressed_screen_size = c.encoded_size;
  if (c.verdict == NotCompressed::cut_short) return not_compressed("data block cut short");
  if (c.verdict == NotCompressed::no_room) return not_compressed("would not save room");
  std::printf("* HIRES area compressed from %i bytes to %i.\n", c.area_size, c.record_size);
  std::printf("---\n");
  start_compressed = c.start_compressed;
  start_compressed_screen = c.start_compressed_screen;
  end_compressed = c.end_compressed;
}

}  // namespace klimp
