// The run state: every field of one conversion, as module-level variables
// and fixed buffers. One record is in memory at a time; each record
// overwrites the previous one's fields.
#pragma once

#include <cstdio>

namespace klimp {

inline constexpr const char *version_num = "v1.1b";
inline constexpr const char *version_date = "03/2026";

// Oric addresses the converter relies on.
inline constexpr int HIRES_FIRST = 0x9FFF;  // lowest start of a screen record
inline constexpr int HIRES_LAST = 0xBF3F;   // last byte of the HIRES picture
inline constexpr int SPARE_LAST = 0xBF67;   // end of the spare line
inline constexpr int TEXT_FIRST = 0xBF68;   // first byte of the bottom text lines
inline constexpr int TEXT_LAST = 0xBFDF;    // last byte of the bottom text lines

// Streams and the names they were opened with.
extern FILE *in;
extern FILE *out;
extern const char *in_name;
extern const char *out_name;

// Command line.
extern int userrelocate;
extern int userkeeptapfiles;
extern int fileproblem;

// Output failure: set by the first failed write, flush or close on `out`.
extern int writeproblem;
extern int write_errno;

// Current record.
extern int prognum;
extern unsigned char header[9];
extern int start;
extern int end;
extern char name[40];
extern unsigned char Mem[65536];
extern int prog_size;
extern int valin;
extern int HIRES;

// Code table of the current screen.
extern int dico[256];
extern int dico_length;
extern int dico_start_value;
extern int dico_start_pos;
extern int plus128flag;

// Encoded screen.
extern int COMPRESS;
extern unsigned char compressed_screen[9216];
extern int compressed_screen_size;
extern int start_compressed;
extern int start_compressed_screen;
extern int end_compressed;

// Loader routines.
extern int magicnumber;
extern unsigned char init_routine[28];
extern unsigned char loop_routine[40];

// Summary counts: every record read ends up in exactly one of the three.
extern int count_compressed;
extern int count_copied;
extern int count_skipped;

// Puts every field back to its start value, so that one process can run
// several conversions (the tests and the fuzzer do).
void reset_state();

}  // namespace klimp
