// The screen path: turns a HIRES screen record into a self-extracting,
// auto-running compressed screen record.
//
// Record body and where it lands on the Oric (n encoded bytes):
//   #BF24-n .. #BF3F-n  init_routine (load and run address, #BF24-n)
//   #BF40-n .. #BF3F    encoded bytes
//   #BF40   .. #BF67    loop_routine
//   #BF68   .. end      bottom text lines, copied, when the input has them
#pragma once

namespace klimp {

// Once per run, before the first record: relocates the routines.
// Reads: userrelocate. Writes: init_routine, loop_routine.
void prepare_loader();

// For every record classed as a HIRES screen: creation_dico, compress, then
// the compressed record, a copy (-k) or nothing, and the copy message.
// Reads: the current record, userkeeptapfiles, and what creation_dico and
//   compress set. Writes: header bytes 4-7 (compressed records), the
//   routines' per-screen bytes, out, count_compressed / count_copied /
//   count_skipped.
void convert_screen();

}  // namespace klimp
