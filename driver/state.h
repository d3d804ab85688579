// The run state: every field of one conversion, as module-level variables
// and fixed buffers. One record is in memory at a time; each record
// overwrites the previous one's fields.
#pragma once

#include <cstdio>

#include "hires/layout.h"
#include "tap/stream.h"
#include "klimp_version.h"

namespace klimp {

// Both come from the project version (CMakeLists.txt).
inline constexpr const char *version_num = KLIMP_VERSION_TEXT;
inline constexpr const char *version_date = KLIMP_VERSION_DATE;

// Oric addresses the converter relies on (their home is hires/layout.h).
inline constexpr int HIRES_FIRST = hires::AREA_FIRST;   // lowest start of a screen record
inline constexpr int HIRES_LAST = hires::PICTURE_LAST;  // last byte of the HIRES picture
inline constexpr int SPARE_LAST = hires::SPARE_LAST;    // end of the spare line
inline constexpr int TEXT_FIRST = hires::TEXT_FIRST;    // first byte of the bottom text lines
inline constexpr int TEXT_LAST = hires::TEXT_LAST;      // last byte of the bottom text lines

// Streams and the names they were opened with.
extern FILE *in;
extern FILE *out;
// The reader of `in` and the writer of `out` (tap/stream.h), bound by
// open_TAP_streams once both are open.
extern tap::Input input;
extern tap::Output output;
extern const char *in_name;
extern const char *out_name;

// Command line.
extern int userrelocate;          // zero-page base of the four variables: 0, or 1-252 with -r
extern int userkeeptapfiles;      // 1 after -k
extern int fileproblem;           // 1 once a file or -r error was printed: no help text

// Output failure: set by the first failed write, flush or close on `out`.
extern int writeproblem;
extern int write_errno;

// Current record, as read by read_TAP_record.
extern int prognum;               // running number of the record, from 1
extern unsigned char header[9];   // as read; bytes 4-7 rewritten for a compressed record
extern int start;                 // start address, header bytes 6-7
extern int end;                   // end address (included), header bytes 4-5
extern char name[40];             // loading name: at most 39 bytes, then 0
// The data block: offset i is Oric address start + i. 65536 bytes hold any
// block that 16-bit addresses describe. Never cleared: beyond prog_size it
// holds bytes of earlier records.
extern unsigned char Mem[65536];
extern int prog_size;             // data bytes actually read
extern int valin;                 // the byte read after a 0x16 by the search
// Class of the record (hires::record_class): 1 a screen, 0 not a screen,
// -1 starts in the HIRES area but ends before the picture does.
extern int HIRES;

// Code table of the current screen (compress/codes.h). dico[0] is the end
// marker, dico[k] means k more copies for 1 <= k <= dico_length; so
// dico_length is one less than the number of codes (at most 191).
extern int dico[256];
extern int dico_length;
extern int dico_start_value;      // dico[0]
extern int dico_start_pos;        // its position in the chosen order
extern int plus128flag;           // 1: the +128 order (v, v+128, v+1, ...)

// Encoded screen. The stream is never longer than the area (at most 8001
// bytes, from #9FFF); 9216 bytes leave room with a margin.
extern int COMPRESS;              // 1 when the screen is written compressed
extern unsigned char compressed_screen[9216];
extern int compressed_screen_size;   // n
// The load (and run) address is #BF24 - n, where the start routine lies;
// the first encoded byte is 28 bytes higher, at #BF40 - n, so that the
// stream ends right below the decompressor at #BF40.
extern int start_compressed;
extern int start_compressed_screen;
extern int end_compressed;        // end when it is above #BF67, else #BF67

// Loader routines (loader/routines.h): the live images, patched in place.
extern int magicnumber;           // (plus128flag + 1) * (256 - dico_start_value)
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
