/*
 * Turns packed blocks into source text for a C compiler or an assembler, and turns free text into
 * labels for them. data_source and c_declarations print labels just as they come, so a caller
 * passes text through identifier, or tests it with is_identifier, beforehand. Both take an array's
 * size from the block's byte count, so the C definition and its extern declaration agree when
 * given the same blocks.
 */
#include "pack/sources.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>

namespace pack {

namespace {

// Words a label may not be: C's keywords, and the register names the
// assemblers read as operands.
constexpr const char *RESERVED[] = {
    "a",        "x",      "y",        "auto",   "break",  "case",     "char",    "const",  "continue",
    "default",  "do",     "double",   "else",   "enum",   "extern",   "float",   "for",    "goto",
    "if",       "inline", "int",      "long",   "register", "restrict", "return", "short", "signed",
    "sizeof",   "static", "struct",   "switch", "typedef", "union",   "unsigned", "void",  "volatile",
    "while",
};

// Register names match in either case, so A is refused like a. Keywords match exactly, since C
// tells case apart: int is reserved, INT is not.
bool reserved(const std::string &text) {
  std::string lower = text;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool reg = lower == "a" || lower == "x" || lower == "y";
  return reg || std::find_if(std::begin(RESERVED), std::end(RESERVED),
                             [&](const char *w) { return text == w; }) != std::end(RESERVED);
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

constexpr int PER_LINE = 16;

// Only the C form sets trailing: its list runs on over the line end and needs the comma there,
// while each assembler line starts a directive of its own. With 17 bytes, the 16th is followed by
// a separator only if trailing is set, and the 17th never is. No bytes give an empty text.
std::string byte_lines(const std::vector<std::uint8_t> &bytes, const char *lead, const char *format,
                       const char *separator, bool trailing) {
  std::string text;
  char item[8];
  for (std::size_t i = 0; i < bytes.size(); i += PER_LINE) {
    text += lead;
    const std::size_t end = std::min(bytes.size(), i + PER_LINE);
    for (std::size_t j = i; j < end; ++j) {
      std::snprintf(item, sizeof item, format, bytes[j]);
      text += item;
      if (j + 1 < end || (trailing && end < bytes.size())) text += separator;
    }
    text += '\n';
  }
  return text;
}

}  // namespace

bool is_identifier(const std::string &text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
           // The test against 128 keeps out bytes that isalnum may accept in some locales.
           return static_cast<unsigned char>(c) < 128 && word_char(c);
         }) &&
         !reserved(text);
}

std::string identifier(const std::string &text) {
  std::string id;
  // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores. Different texts can
  // give the same label: a-b and a.b both become a_b.
  for (char c : text) id += static_cast<unsigned char>(c) < 128 && word_char(c) ? c : '_';
  if (id.empty() || std::isdigit(static_cast<unsigned char>(id[0]))) id = "packed_" + id;
  // One underscore is enough, as no reserved word ends in one: int becomes int_.
  if (reserved(id)) id += '_';
  return id;
}

std::string data_source(Format format, const std::vector<Block> &blocks, const std::string &header_name) {
  std::string text;
  char line[256];
  if (format == Format::c) {
    text += "/* Packed by klimp-pack; klimp_unpack (klimp.h) rebuilds each block. */\n";
    text += "#include \"" + header_name + "\"\n";
    for (const Block &b : blocks) {
      std::snprintf(line, sizeof line, "\n/* %s, in %zu bytes */\nconst unsigned char %s[%zu] = {\n", b.what.c_str(),
                    b.bytes.size(), b.label.c_str(), b.bytes.size());
      text += line;
      text += byte_lines(b.bytes, "    ", "0x%02X", ", ", true);
      text += "};\n";
    }
    return text;
  }
  text += "; Packed by klimp-pack; klimp_unpack rebuilds each block.\n";
  if (format == Format::ca65) {
    // cc65 puts a C name behind an underscore.
    for (const Block &b : blocks) text += "        .export _" + b.label + "\n";
    text += "\n        .segment \"RODATA\"\n";
  }
  for (const Block &b : blocks) {
    std::snprintf(line, sizeof line, "\n; %s, in %zu bytes\n%s%s:\n", b.what.c_str(), b.bytes.size(),
                  format == Format::ca65 ? "_" : "", b.label.c_str());
    text += line;
    text += byte_lines(b.bytes, format == Format::ca65 ? "        .byte " : "        .byt ", "$%02X", ",", false);
  }
  return text;
}

std::string c_declarations(const std::vector<Block> &blocks, const std::string &guard) {
  std::string text = "/* Packed by klimp-pack; klimp_unpack (klimp.h) rebuilds each block. */\n";
  text += "#ifndef " + guard + "\n#define " + guard + "\n\n";
  char line[160];
  for (const Block &b : blocks) {
    std::snprintf(line, sizeof line, "extern const unsigned char %s[%zu];\n", b.label.c_str(), b.bytes.size());
    text += line;
  }
  text += "\n#endif\n";
  return text;
}

}  // namespace pack
