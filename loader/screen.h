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

// Once per run, before the first record.
void prepare_loader();

// For every record classed as a HIRES screen: compressed record, copy (-k)
// or nothing.
void convert_screen();

}  // namespace klimp
