#include "compress/dico.h"

#include <cstdio>
#include <cstring>

#include "compress/codes.h"
#include "driver/state.h"
#include "tap/records.h"

namespace klimp {

void creation_dico() {
  CodeTable table;
  choose_code_table(Mem, prog_size, table);
  std::memcpy(dico, table.dico, sizeof dico);
  dico_length = table.length;
  dico_start_value = table.start_value;
  dico_start_pos = table.start_pos;
  plus128flag = table.plus128;
  std::printf("---\n");
  char shown[tap::NAME_KEPT + 1];
  std::printf("* File %i \"%s\": HIRES screen detected (%i bytes, #%04X-#%04X)\n", prognum,
              tap::printable_name(name, shown), prog_size, start, end);
  std::printf("* Sequence start: %i ($%02X)   Length: %03i   +128 (y/n): %c\n", dico_start_value, dico_start_value,
              dico_length + 1, plus128flag ? 'y' : 'n');
}

}  // namespace klimp
