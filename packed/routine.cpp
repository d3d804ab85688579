/*
 * Builds the unpacking routine as text from one table of instructions, BODY, which both assemblers
 * share. routine_source puts the common remarks first, then the lines that differ by syntax, which
 * define klimp_src and klimp_dst and end with the entry label, and then the table row by row
 * through add. The entry label has to come last there, because execution runs from it straight
 * into the first row. c_header stands apart and declares the ca65 form for C programs.
 */
#include "packed/routine.h"

#include <cstdio>

namespace packed {

namespace {

// One row of assembler source. A null label or note means the row has none; code is always set.
struct Line {
  const char *label;
  const char *code;
  const char *note;
};

// The body after the entry label, the same for both assemblers. The read
// pointer `klimp_src` stays at the block's first byte and Y runs over it;
// the write pointer `klimp_dst` is kept 8 below the destination so that
// dst + Y is the byte written last. Both move a page when Y wraps, and a
// run moves the write pointer alone.
constexpr Line BODY[] = {
    {nullptr, "sta klimp_src", "the packed block, from A and X"},
    {nullptr, "stx klimp_src+1", nullptr},
    {nullptr, "ldy #2", "skip the length (the end marker ends it)"},
    {nullptr, "lda (klimp_src),y", "the destination less 8, Y starts at the"},
    {nullptr, "sec", "first packed byte, 7, and dst+Y is the last"},
    {nullptr, "sbc #8", "byte written"},
    {nullptr, "sta klimp_dst", nullptr},
    {nullptr, "iny", nullptr},
    {nullptr, "lda (klimp_src),y", nullptr},
    {nullptr, "sbc #0", nullptr},
    {nullptr, "sta klimp_dst+1", nullptr},
    {nullptr, "iny", nullptr},
    {nullptr, "lda (klimp_src),y", "the order, 0 normal, 1 the +128 order"},
    {nullptr, "lsr", "into the carry"},
    {nullptr, "lda #$18", "CLC for the normal order"},
    {nullptr, "bcc klimp_order", nullptr},
    {nullptr, "lda #$0A", "ASL A for the +128 order"},
    {"klimp_order", "sta klimp_shift", nullptr},
    {nullptr, "iny", nullptr},
    {nullptr, "lda (klimp_src),y", "the number of codes"},
    {nullptr, "sta klimp_count+1", nullptr},
    {nullptr, "iny", nullptr},
    {nullptr, "lda (klimp_src),y", "the first code, the end marker"},
    {nullptr, "bcc klimp_first", nullptr},
    {nullptr, "asl", "below 128 in the +128 order, carry clear"},
    {"klimp_first", "sbc #0", "its position in the order, less one"},
    {nullptr, "sta klimp_offset+1", nullptr},
    {nullptr, "iny", nullptr},
    {"klimp_loop", "lda (klimp_src),y", "the next packed byte"},
    {nullptr, "tax", nullptr},
    {"klimp_shift", "clc", "the byte as a position in the order of codes"},
    {"klimp_offset", "sbc #0", "less the first code, the code number"},
    {"klimp_count", "cmp #0", nullptr},
    {nullptr, "bcc klimp_code", nullptr},
    {nullptr, "txa", "no code, the byte itself"},
    {"klimp_put", "iny", nullptr},
    {nullptr, "beq klimp_page", nullptr},
    {"klimp_store", "sta (klimp_dst),y", nullptr},
    {nullptr, "bne klimp_loop", "Z from INY"},
    {"klimp_page", "inc klimp_dst+1", nullptr},
    {nullptr, "inc klimp_src+1", "never reaches page 0, Z clear"},
    {nullptr, "bne klimp_store", nullptr},
    {"klimp_code", "tax", "code K, K more copies of the last byte"},
    {nullptr, "beq klimp_done", "code 0, the end marker"},
    {nullptr, "lda (klimp_dst),y", "the last byte written"},
    {"klimp_repeat", "dex", "the last copy goes through klimp_put,"},
    {nullptr, "beq klimp_put", "which also steps past the code"},
    {nullptr, "inc klimp_dst", nullptr},
    {nullptr, "bne klimp_same", nullptr},
    {nullptr, "inc klimp_dst+1", nullptr},
    {"klimp_same", "sta (klimp_dst),y", nullptr},
    {nullptr, "bcc klimp_repeat", "carry clear since the CMP"},
    {"klimp_done", "rts", nullptr},
};

// Goes in front of both syntaxes, so it holds only semicolon comments and must be true of both.
constexpr const char *ABOUT =
    "; klimp_unpack rebuilds a block packed by klimp-pack at the address its\n"
    "; header names. The block's address comes in A (low byte) and X (high\n"
    "; byte), as cc65 passes the argument of\n"
    ";   void __fastcall__ klimp_unpack(const unsigned char *packed);\n"
    "; A, X and Y are changed. The routine patches three of its own operands\n"
    "; and must run from RAM. Its zero page is four bytes, the read pointer\n"
    "; and the write pointer, which the destination must not overlap.\n";

// A label gets a line of its own above its instruction. A row has to fit in 128 characters with
// its terminator, since snprintf would cut a longer one.
void add(std::string &text, const Line &l) {
  char line[128];
  if (l.label != nullptr) {
    std::snprintf(line, sizeof line, "%s:\n", l.label);
    text += line;
  }
  if (l.note != nullptr)
    std::snprintf(line, sizeof line, "        %-22s; %s\n", l.code, l.note);
  else
    std::snprintf(line, sizeof line, "        %s\n", l.code);
  text += line;
}

}  // namespace

std::string routine_source(Syntax syntax) {
  std::string text = ABOUT;
  if (syntax == Syntax::ca65) {
    text +=
        "; Under cc65 these are the C runtime's ptr1 and ptr2, which any\n"
        "; function may use.\n"
        "\n"
        "        .export _klimp_unpack\n"
        "        .importzp ptr1, ptr2\n"
        "klimp_src = ptr1\n"
        "klimp_dst = ptr2\n"
        "\n"
        "        .segment \"CODE\"\n"
        "_klimp_unpack:\n";
  } else {
    // klimp_src and klimp_dst must be zero-page addresses, as the 6502 has the (pointer),y mode
    // only there; each takes two bytes, hence the +2.
    text +=
        "; Here these are KLIMP_ZP to KLIMP_ZP+3, $F0 unless defined before\n"
        "; (xa -DKLIMP_ZP=$80, or #define KLIMP_ZP $80 ahead of the #include).\n"
        "\n"
        "#ifndef KLIMP_ZP\n"
        "#define KLIMP_ZP $F0\n"
        "#endif\n"
        "klimp_src = KLIMP_ZP\n"
        "klimp_dst = KLIMP_ZP+2\n"
        "\n"
        "klimp_unpack:\n";
  }
  // For destination $A000 the write pointer starts at $9FF8. Y is 7 at the first packed byte, and
  // INY makes it 8 before the first store, which lands on $A000. In the +128 order with first code
  // 3, klimp_offset is patched to 2*3-1 = 5. Byte 3 doubles to 6 with carry clear, and 6-5-1 gives
  // code 0; byte 131 doubles to 6 with carry set, and 6-5 gives code 1. The patches are made again
  // on every call, so blocks of either order can follow one another.
  for (const Line &l : BODY) add(text, l);
  return text;
}

// The declared name must match the label that routine_source exports for ca65, where cc65 adds the
// leading underscore. __fastcall__ is what brings the pointer in A and X, which the first two rows
// of BODY store.
std::string c_header() {
  return "/* klimp_unpack: rebuilds a block packed by klimp-pack at the address\n"
         "   its header names. Assemble the routine (klimp-pack --routine ca65)\n"
         "   beside the program; it uses the zero-page bytes ptr1 and ptr2 of\n"
         "   the C runtime and patches its own code, so it runs from RAM. */\n"
         "#ifndef KLIMP_H\n"
         "#define KLIMP_H\n"
         "\n"
         "void __fastcall__ klimp_unpack(const unsigned char *packed);\n"
         "\n"
         "#endif\n";
}

}  // namespace packed
