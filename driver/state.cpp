/*
 * Defines the namespace-level variables of a conversion, from streams and options through the
 * current record and its encoding to the summary counts. reset_state puts them back to their
 * starting values, so a later run in the same process begins like the first. A variable added here
 * needs its reset there too.
 */
#include "driver/state.h"

#include <cstring>

#include "guard/output_guard.h"
#include "loader/routines.h"

namespace klimp {

FILE *in = nullptr;
FILE *out = nullptr;
tap::Input input;
tap::Output output;
const char *in_name = "";
const char *out_name = "";

int userrelocate = 0;
int userkeeptapfiles = 0;
int fileproblem = 0;
int writeproblem = 0;
int write_errno = 0;

int prognum = 0;
unsigned char header[9];
int start = 0;
int end = 0;
char name[40];
unsigned char Mem[65536];
int prog_size = 0;
int valin = 0;
int HIRES = 0;

int dico[256];
int dico_length = 0;
int dico_start_value = 0;
int dico_start_pos = 0;
int plus128flag = 0;

int COMPRESS = 0;
unsigned char compressed_screen[9216];
int compressed_screen_size = 0;
int start_compressed = 0;
int start_compressed_screen = 0;
int end_compressed = 0;

int magicnumber = 0;

int count_compressed = 0;
int count_copied = 0;
int count_skipped = 0;

// Only forgets the two FILE pointers and closes neither, so close the streams before calling this.
void reset_state() {
  in = out = nullptr;
  input = tap::Input{};
  output = tap::Output{};
  in_name = out_name = "";
  userrelocate = userkeeptapfiles = fileproblem = 0;
  writeproblem = write_errno = 0;
  prognum = start = end = prog_size = valin = HIRES = 0;
  std::memset(header, 0, sizeof header);
  std::memset(name, 0, sizeof name);
  std::memset(Mem, 0, sizeof Mem);
  // dico is an array here, so sizeof covers all 256 ints, not just 256 bytes.
  std::memset(dico, 0, sizeof dico);
  dico_length = dico_start_value = dico_start_pos = plus128flag = 0;
  COMPRESS = compressed_screen_size = 0;
  start_compressed = start_compressed_screen = end_compressed = 0;
  std::memset(compressed_screen, 0, sizeof compressed_screen);
  magicnumber = 0;
  count_compressed = count_copied = count_skipped = 0;
  reset_routines();
  guard::release_output();  // a run left unfinished hands nothing to the next
}

}  // namespace klimp
