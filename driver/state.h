// The run state: every field of one conversion, in one value that the
// driver makes for each run and hands to every procedure that reads or
// writes it. One record is in it at a time; each record overwrites the
// previous one's fields. A RunState as constructed is the state a run
// starts from, so two runs never share anything.
#pragma once

#include <cstdio>

#include "hires/layout.h"
#include "loader/routines.h"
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

struct RunState {
  // Streams and the names they were opened with.
  FILE *in = nullptr;
  FILE *out = nullptr;
  // The reader of `in` and the writer of `out` (tap/stream.h), bound by
  // open_TAP_streams once both are open.
  tap::Input input;
  tap::Output output;
  const char *in_name = "";
  const char *out_name = "";

  // Command line.
  int userrelocate = 0;          // zero-page base of the four variables: 0, or 1-252 with -r
  int userkeeptapfiles = 0;      // 1 after -k
  int fileproblem = 0;           // 1 once a file or -r error was printed: no help text

  // Output failure: set by the first failed write, flush or close on `out`.
  int writeproblem = 0;
  int write_errno = 0;

  // Current record, as read by read_TAP_record.
  int prognum = 0;                   // running number of the record, from 1
  unsigned char header[9] = {};      // as read; bytes 4-7 rewritten for a compressed record
  int start = 0;                     // start address, header bytes 6-7
  int end = 0;                       // end address (included), header bytes 4-5
  char name[40] = {};                // loading name: at most 39 bytes, then 0
  // The data block: offset i is Oric address start + i. 65536 bytes hold
  // any block that 16-bit addresses describe. Never cleared: beyond
  // prog_size it holds bytes of earlier records (zeros before the first).
  unsigned char Mem[65536] = {};
  // The data block's bytes as the procedures read them: in the input's
  // mapping where the block lies whole in it (Mem is then left as it
  // was), else Mem.
  const unsigned char *block = Mem;
  int prog_size = 0;                 // data bytes actually read
  int valin = 0;                     // the byte read after a 0x16 by the search
  // Class of the record (hires::record_class): 1 a screen, 0 not a screen,
  // -1 starts in the HIRES area but ends before the picture does.
  int HIRES = 0;

  // Code table of the current screen (compress/codes.h). dico[0] is the
  // end marker, dico[k] means k more copies for 1 <= k <= dico_length; so
  // dico_length is one less than the number of codes (at most 191).
  int dico[256] = {};
  int dico_length = 0;
  int dico_start_value = 0;          // dico[0]
  int dico_start_pos = 0;            // its position in the chosen order
  int plus128flag = 0;               // 1: the +128 order (v, v+128, v+1, ...)

  // Encoded screen. The stream is never longer than the area (at most
  // 8001 bytes, from #9FFF); 9216 bytes leave room with a margin.
  int COMPRESS = 0;                  // 1 when the screen is written compressed
  unsigned char compressed_screen[9216] = {};
  int compressed_screen_size = 0;    // n
  // The load (and run) address is #BF24 - n, where the start routine
  // lies; the first encoded byte is 28 bytes higher, at #BF40 - n, so that
  // the stream ends right below the decompressor at #BF40.
  int start_compressed = 0;
  int start_compressed_screen = 0;
  int end_compressed = 0;            // end when it is above #BF67, else #BF67

  // Loader routines (loader/routines.h): relocated once per run, their
  // per-screen bytes patched for each compressed screen.
  int magicnumber = 0;               // (plus128flag + 1) * (256 - dico_start_value)
  unsigned char init_routine[INIT_ROUTINE_SIZE] = {};
  unsigned char loop_routine[LOOP_ROUTINE_SIZE] = {};

  // Summary counts: every record read ends up in exactly one of the three.
  int count_compressed = 0;
  int count_copied = 0;
  int count_skipped = 0;
};

}  // namespace klimp
