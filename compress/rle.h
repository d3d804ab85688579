// The converter's encoding step, over the run state.
#pragma once

#include "loader/routines.h"

namespace klimp {

// Encodes the current screen's area with the current code table
// (encode_screen), prints the verdict and "---", and, for a screen that
// saves room, sets the compressed record's addresses.
// Reads: start, end, name, Mem, prog_size, dico, dico_length,
//   dico_start_value, dico_start_pos, plus128flag.
// Writes: COMPRESS, compressed_screen, compressed_screen_size, and for a
//   compressed screen start_compressed, start_compressed_screen,
//   end_compressed.
void compress();

}  // namespace klimp
