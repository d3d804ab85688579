// What klimp-pack packs: the blocks of its input, read from a TAP file or
// taken whole from any file, and the blocks packed and labelled. No files
// are opened here and nothing is printed: the texts are returned.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pack/sources.h"

namespace pack {

// Which bytes of the input to pack.
struct Selection {
  long at = -1;                       // --at: the address, or -1
  std::optional<std::string> record;  // --record: a number from 1 or a name
};

// One block to pack: the bytes and where they go.
struct Source {
  int number = 0;  // the record's, 0 for a plain file
  std::string name;
  int address = 0;
  std::vector<std::uint8_t> data;
};

// Reads from `in` (called `name` in messages) what `selection` asks for:
// with --at alone the whole input (up to one byte past a block's room, so
// that a longer one is told); otherwise its TAP records, every HIRES
// screen or the one --record names, which must be a screen unless --at
// gives it another address. Returns an empty text, or the error as
// "NAME: reason".
std::string read_sources(std::FILE *in, const std::string &name, const Selection &selection,
                         std::vector<Source> &sources);

// The blocks packed, with their labels, and a line for each to print.
struct Packed {
  int status = 0;     // an exit status (pack/exit_status.h)
  std::string error;  // "NAME: reason" when status is not 0
  std::vector<Block> blocks;
  std::vector<std::string> lines;
};

// Packs `sources` read from `name`. `label` (a valid one, or empty for
// names made from the records' or the file's) names one block, or with a
// record number each of several. `format` chooses the prefix the lines
// show (cc65's underscore for ca65) and whether several blocks may go
// together (not for bin).
Packed pack_sources(const std::vector<Source> &sources, const std::string &name, const std::string &label, Format format);

}  // namespace pack
