/*
 * Snapshots the global code table into a local CodeTable, lets encode_screen fill
 * compressed_screen, then turns the returned verdict into the COMPRESS flag, the printed lines
 * and, on success, the record's addresses.
 */
#include "compress/rle.h"

#include <cstring>

#include "compress/encode.h"
#include "driver/messages.h"
#include "driver/state.h"

namespace klimp {

namespace {

void not_compressed(NotCompressed why) {
  COMPRESS = 0;
  print(not_compressed_line(name, why));
  print(separator_line());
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
  // A refusal leaves here, after COMPRESS and the size are updated, so the three addresses below
  // keep whatever an earlier call stored.
  if (c.verdict != NotCompressed::no) return not_compressed(c.verdict);
  print(compressed_line(c.area_size, c.record_size));
  print(separator_line());
  start_compressed = c.start_compressed;
  start_compressed_screen = c.start_compressed_screen;
  end_compressed = c.end_compressed;
}

}  // namespace klimp
