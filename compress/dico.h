// The converter's code table step, over the run state.
#pragma once

namespace klimp {

// Chooses the current record's code table (choose_code_table over the data
// block) and prints "---" and the two detection lines.
// Reads: Mem, prog_size, prognum, name, start, end.
// Writes: dico, dico_length, dico_start_value, dico_start_pos, plus128flag.
void creation_dico();

}  // namespace klimp
