// The page's view of the toolchain: the few things the browser asks of the
// project's core, over byte buffers. Nothing here reads or writes a file
// of its own; messages that the command-line tools print (klimp's, the
// TAP listing) go to standard output as theirs do, where the page's
// module collects them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/budget.h"
#include "web/file_kinds.h"

namespace web {

using Bytes = std::vector<std::uint8_t>;

// The options of one conversion, as klimp-pic takes them on its command
// line (--fit, --mono, --alt 2,5, --max-bytes N, --fast, --name NAME, ...).
// Returns an empty text when klimp-pic accepts them, else its complaint.
std::string check_options(const std::vector<std::string> &options);

// klimp-pic's loading name for a picture file of that name.
std::string default_name(const std::string &file_name);

struct Converted {
  std::string error;  // empty when converted
  Bytes screen;       // PICTURE_BYTES bytes from #A000
  picture::KlimpSize size;
  bool fits = true;   // within --max-bytes, when given
  double quality = 0;
  // Seconds on tape of the plain screen record and of klimp's compressed
  // one, at fast and at slow speed (lead-in to last byte).
  double plain_fast = 0, plain_slow = 0, packed_fast = 0, packed_slow = 0;
};

// klimp-pic's conversion of one picture given as 8-bit sRGB codes with
// alpha (`width` x `height`, not premultiplied, already turned upright),
// with `options` as check_options() takes them.
Converted convert(const std::uint8_t *rgba, int width, int height, const std::vector<std::string> &options);

// Seconds on tape of every record of `tap` (lead-in to last byte, the
// silences between them not counted); -1 when it is no TAP file that can
// be played.
double tape_seconds(const Bytes &tap, bool slow);

// The screen record klimp-pic writes for a converted screen: plain, #A000
// to #BF3F, type $80, no auto-run, lead-in included.
Bytes screen_record(const std::string &name, const Bytes &screen);

// klimp's conversion of the TAP file `tap` with at most one option ("" ,
// "-k" or "-rNN"), as the command line runs it: its messages go to standard
// output, `out` receives what it writes. Returns its exit status.
int compress(const Bytes &tap, const std::string &option, Bytes &out);

// klimp-view's listing of `tap` on standard output, its errors on
// standard error (`file` names it there); its exit status.
int list(const Bytes &tap, const std::string &file);

// The records of `tap`, each as a TAP file of its own (its own lead-in),
// the way klimp-view reads them. Returns an empty text, or klimp-view's
// reason why the file cannot be read further (the records before it are
// in `records` all the same).
struct Piece {
  std::string name;  // printable
  std::string kind;  // klimp-view's word for it
  Bytes bytes;
};
std::string split(const Bytes &tap, const std::string &file, std::vector<Piece> &records);

struct Drawn {
  std::string file;   // klimp-view's picture name, NN-NAME.png
  int width = 0, height = 0;
  Bytes rgb;          // width * height * 3
};

// Every screen of `tap` rebuilt and drawn as klimp-view's --png draws it
// (with `square_pixels` as --square-pixels does), its lines on standard
// output and its errors on standard error; the pictures into `drawn`. Its
// exit status.
int draw(const Bytes &tap, const std::string &file, bool square_pixels, std::vector<Drawn> &drawn);

// The sound of every record of `tap` as klimp-wav makes it.
struct Sound {
  std::string error;  // why the file cannot be played; empty when it can
  std::vector<float> samples;
  int rate = 0;
  struct Piece {
    std::string name;      // printable
    long long first = 0;   // first sample of the silence before the record
    long long samples = 0; // up to the next piece
  };
  std::vector<Piece> records;
};
Sound sound(const Bytes &tap, bool slow, int rate);

// What a recording holds, decoded as klimp-wav --decode decodes it.
struct Recovered {
  std::string error;   // empty when a signal was found
  Bytes tap;           // the records that came through whole, and with
                       // `keep_damaged` the damaged ones whose head came whole
  std::vector<std::string> lines;  // one per record, then one per fault
  int found = 0, clean = 0, damaged = 0, written = 0;
};
// `channels` holds each channel's samples (full scale +-1), all of the same
// length; the one with the tape signal is used.
Recovered decode(const std::vector<std::vector<float>> &channels, int rate, bool keep_damaged);

}  // namespace web
