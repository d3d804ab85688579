/*
 * Picks the code table for the loaded record, copies it into the shared run state, then reports
 * from that state.
 */
#include "compress/dico.h"

#include <cstring>

#include "compress/codes.h"
#include "driver/messages.h"
#include "driver/state.h"

namespace klimp {

void creation_dico() {
  CodeTable table;
  choose_code_table(Mem, prog_size, table);
  std::memcpy(dico, table.dico, sizeof dico);
  dico_length = table.length;
  dico_start_value = table.start_value;
  dico_start_pos = table.start_pos;
  plus128flag = table.plus128;
  print(separator_line());
  print(screen_found_line(prognum, name, prog_size, start, end));
  // The length leaves out the end marker, so a length of 4 is passed as 5 codes.
  print(code_table_line(dico_start_value, dico_length + 1, plus128flag != 0));
}

}  // namespace klimp
