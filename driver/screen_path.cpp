#include "driver/screen_path.h"

#include "compress/dico.h"
#include "compress/rle.h"
#include "driver/messages.h"
#include "driver/state.h"
#include "loader/routines.h"
#include "tap/records.h"
#include "tap/tap.h"

namespace klimp {

namespace {

void write_compressed_record() {
  update_routines();
  header[4] = static_cast<unsigned char>(end_compressed >> 8);
  header[5] = static_cast<unsigned char>(end_compressed & 0xFF);
  header[6] = static_cast<unsigned char>(start_compressed >> 8);
  header[7] = static_cast<unsigned char>(start_compressed & 0xFF);
  write_TAP_head(TAP_AUTORUN);
  write_TAP_bytes(init_routine, INIT_ROUTINE_SIZE);
  write_TAP_bytes(compressed_screen, compressed_screen_size);
  write_TAP_bytes(loop_routine, LOOP_ROUTINE_SIZE);
  // The spare line is the decompressor's; only the text lines are kept.
  if (end > SPARE_LAST) write_TAP_bytes(Mem + (TEXT_FIRST - start), end - TEXT_FIRST + 1);
}

}  // namespace

void prepare_loader() { relocate(); }

void convert_screen() {
  creation_dico();
  compress();
  if (COMPRESS) {
    write_compressed_record();
    ++count_compressed;
  } else if (userkeeptapfiles) {
    copy_TAP_file();
    ++count_copied;
    print(copied_screen_line(prognum, name, start, end));
  } else {
    ++count_skipped;
  }
}

}  // namespace klimp
