// The routine that unpacks a block of packed/packed.h into memory, as
// assembler source for the two toolchains Oric programs are written with.
// One text underlies both; only the lines around it differ. Quiet: the
// texts are returned, not written.
//
// The calling convention is cc65's fastcall: the packed block's address in
// A (low byte) and X (high byte); A, X and Y are changed, nothing is
// returned. It patches three of its own operands, so it must run from RAM.
// Its zero page is four bytes: the read and the write pointer. The
// destination may not overlap them, the routine itself, or the packed
// bytes not yet read. A block rebuilds in place when its last byte lies
// past the destination's last one: every packed byte stands for at least
// one byte written, so writing never overtakes reading.
#pragma once

#include <string>

namespace packed {

enum class Syntax {
  ca65,  // cc65's assembler: exports _klimp_unpack, imports ptr1 and ptr2
  xa,    // xa: defines klimp_unpack; KLIMP_ZP (default $F0) is the zero page
};

// The whole source file of the routine in `syntax`.
std::string routine_source(Syntax syntax);

// The C header that declares the routine for cc65 programs.
std::string c_header();

}  // namespace packed
