// Run-length encoder of the HIRES area, from the record's start address up
// to the end of the picture at #BF3F, with the current code table.
//
// Encoded stream: a byte equal to dico[k], 1 <= k <= dico_length, means k
// more copies of the last byte written; any other byte is written once. It
// has no end marker of its own: on the Oric the decompressor's first byte,
// dico[0], follows it.
#pragma once

#include "loader/routines.h"

namespace klimp {

// The two routines that every compressed record carries: 28 + 40 bytes.
inline constexpr int ROUTINES_SIZE = INIT_ROUTINE_SIZE + LOOP_ROUTINE_SIZE;

// Encodes the area, judges whether the compressed record saves room (sets
// `COMPRESS`), prints the verdict and works out the record's addresses.
void compress();

}  // namespace klimp
