// The screen path, over the run state: the code table and the encoding of
// a HIRES screen record, the routine patching, and the self-extracting,
// auto-running compressed screen record they make.
//
// Record body and where it lands on the Oric (n encoded bytes):
//   #BF24-n .. #BF3F-n  init_routine (load and run address, #BF24-n)
//   #BF40-n .. #BF3F    encoded bytes
//   #BF40   .. #BF67    loop_routine
//   #BF68   .. end      bottom text lines, copied, when the input has them
#pragma once

#include "driver/state.h"

namespace klimp {

// Once per run, before the first record: relocate.
void prepare_loader(RunState &run);

// Puts the routine images relocated to run.userrelocate into
// init_routine and loop_routine.
void relocate(RunState &run);

// Chooses the current record's code table (choose_code_table over the
// prog_size bytes at block) into dico, dico_length, dico_start_value,
// dico_start_pos and plus128flag, and prints "---" and the two detection
// lines (with prognum, name, prog_size, start, end).
void creation_dico(RunState &run);

// Encodes the current screen's area (from start; block, prog_size, end)
// with the current code table (encode_screen) into compressed_screen and
// compressed_screen_size, sets COMPRESS, prints the verdict and "---",
// and, for a screen that saves room, sets start_compressed,
// start_compressed_screen and end_compressed.
void compress(RunState &run);

// Patches the routines' per-screen bytes for the current screen (code
// table, start, start_compressed_screen, at base userrelocate) and sets
// magicnumber.
void update_routines(RunState &run);

// For every record classed as a HIRES screen: creation_dico, compress,
// then the compressed record (header bytes 4-7 rewritten), a copy (-k) or
// nothing, the copy message, and the count of what was done.
void convert_screen(RunState &run);

}  // namespace klimp
