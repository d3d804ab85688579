// Code table selection: the code bytes of one picture are byte values the
// record never uses, taken as one run that the decompressor can turn into
// an index with a single addition (normal order v, v+1, ...) or a shift and
// an addition (+128 order v, v+128, v+1, v+129, ...).
#pragma once

namespace klimp {

// Counts the current record's byte values, chooses the longest usable run
// of free values, fills `dico` and prints the two detection lines.
void creation_dico();

}  // namespace klimp
