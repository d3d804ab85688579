// The files a program is built from, for packed blocks: assembler data for
// ca65 and xa, C data with its header, or the bytes alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

struct Block {
  std::string label;  // a C identifier
  std::string what;   // where the bytes came from, for the comment
  std::vector<std::uint8_t> bytes;  // the packed block
};

enum class Format { ca65, xa, c, bin };

// The text of the data file for `blocks` in `format` (not bin).
// `header_name` is the .h file a C file includes.
std::string data_source(Format format, const std::vector<Block> &blocks, const std::string &header_name);

// The .h declaring the C arrays; `guard` names its include guard.
std::string c_declarations(const std::vector<Block> &blocks, const std::string &guard);

// `text` made a C identifier that the assemblers take as a label too:
// other characters become '_', a leading digit or an empty text gets a
// prefix, keywords and register names a suffix.
std::string identifier(const std::string &text);

// Whether `text` is one as it stands.
bool is_identifier(const std::string &text);

}  // namespace pack
