/*
 * Turns one HIRES screen record into a self-extracting record, or copies or drops it when encoding
 * is refused. convert_screen drives the steps: creation_dico stores a code table, compress encodes
 * with it and sets COMPRESS, and write_compressed_record patches the routines and writes the parts
 * out. The steps pass their results through RunState, so each relies on the fields the one before
 * it left there.
 */
#include "driver/screen_path.h"

#include <cstring>

#include "compress/codes.h"
#include "compress/encode.h"
#include "driver/messages.h"
#include "driver/tap_files.h"
#include "loader/routines.h"
#include "tap/records.h"

namespace klimp {

namespace {

static_assert(sizeof RunState::compressed_screen == ENCODED_CAPACITY, "the encoder fills the whole buffer at most");

// Rebuilds the table from the fields creation_dico stored, so that must have run for the same
// record first.
CodeTable code_table(const RunState &run) {
  CodeTable table;
  std::memcpy(table.dico, run.dico, sizeof table.dico);
  table.length = run.dico_length;
  table.start_value = run.dico_start_value;
  table.start_pos = run.dico_start_pos;
  table.plus128 = run.plus128flag;
  return table;
}

void not_compressed(RunState &run, NotCompressed why) {
  run.COMPRESS = 0;
  print(not_compressed_line(run.name, why));
  print(separator_line());
}

void put_images(RunState &run, const RoutineImages &images) {
  std::memcpy(run.init_routine, images.init_routine, sizeof run.init_routine);
  std::memcpy(run.loop_routine, images.loop_routine, sizeof run.loop_routine);
}

void write_compressed_record(RunState &run) {
  // Must come before the writes below, which send the patched routines, and after compress, whose
  // start_compressed_screen goes into them.
  update_routines(run);
  // Addresses go in high byte first, end before start: an end of #BF67 gives BF, 67. run.start and
  // run.end keep the input's addresses, which the text lines below still need.
  run.header[4] = static_cast<unsigned char>(run.end_compressed >> 8);
  run.header[5] = static_cast<unsigned char>(run.end_compressed & 0xFF);
  run.header[6] = static_cast<unsigned char>(run.start_compressed >> 8);
  run.header[7] = static_cast<unsigned char>(run.start_compressed & 0xFF);
  write_TAP_head(run, TAP_AUTORUN);
  write_TAP_bytes(run, run.init_routine, INIT_ROUTINE_SIZE);
  write_TAP_bytes(run, run.compressed_screen, run.compressed_screen_size);
  write_TAP_bytes(run, run.loop_routine, LOOP_ROUTINE_SIZE);
  // The spare line is the decompressor's; only the text lines are kept.
  if (run.end > SPARE_LAST) write_TAP_bytes(run, run.block + (TEXT_FIRST - run.start), run.end - TEXT_FIRST + 1);
}

}  // namespace

void prepare_loader(RunState &run) { relocate(run); }

void relocate(RunState &run) { put_images(run, relocated_routines(run.userrelocate)); }

void creation_dico(RunState &run) {
  CodeTable table;
  choose_code_table(run.block, run.prog_size, table);
  std::memcpy(run.dico, table.dico, sizeof run.dico);
  run.dico_length = table.length;
  run.dico_start_value = table.start_value;
  run.dico_start_pos = table.start_pos;
  run.plus128flag = table.plus128;
  print(separator_line());
  print(screen_found_line(run.prognum, run.name, run.prog_size, run.start, run.end));
  // dico_length leaves out the end marker in dico[0], hence the + 1: a length of 10 is reported as
  // 11 codes.
  print(code_table_line(run.dico_start_value, run.dico_length + 1, run.plus128flag != 0));
}

void compress(RunState &run) {
  const ScreenCode c =
      encode_screen(run.block, run.prog_size, run.start, run.end, code_table(run), run.compressed_screen);
  run.COMPRESS = c.verdict == NotCompressed::no;
  run.compressed_screen_size = c.encoded_size;
  // On a refusal the three address fields keep their earlier values, so they may be read only
  // while COMPRESS is 1.
  if (c.verdict != NotCompressed::no) return not_compressed(run, c.verdict);
  print(compressed_line(c.area_size, c.record_size));
  print(separator_line());
  run.start_compressed = c.start_compressed;
  run.start_compressed_screen = c.start_compressed_screen;
  run.end_compressed = c.end_compressed;
}

void update_routines(RunState &run) {
  run.magicnumber = magic_number(run.plus128flag, run.dico_start_value);
  // Both images are replaced whole, so no byte patched for an earlier screen survives.
  put_images(run, screen_routines({.start_value = run.dico_start_value,
                                   .length = run.dico_length,
                                   .plus128 = run.plus128flag,
                                   .start = run.start,
                                   .first_encoded = run.start_compressed_screen,
                                   .base = run.userrelocate}));
}

void convert_screen(RunState &run) {
  creation_dico(run);
  compress(run);
  if (run.COMPRESS) {
    write_compressed_record(run);
    ++run.count_compressed;
  } else if (run.userkeeptapfiles) {
    // The header bytes are rewritten only in the branch above, so the copy goes out with the
    // addresses it was read with.
    copy_TAP_file(run);
    ++run.count_copied;
    print(copied_screen_line(run.prognum, run.name, run.start, run.end));
  } else {
    ++run.count_skipped;
  }
}

}  // namespace klimp
