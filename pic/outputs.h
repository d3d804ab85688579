// klimp-pic's output files: which names may be written together (none an
// input or another output), checked before any picture is converted, and
// the writer of a file's bytes; each file is written through the guard's
// output file (guard/output_file.h), so that it appears only whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "guard/output_file.h"

namespace pic {

// One file the run is to write, and what it is, for messages ("the TAP
// file", "--preview", "--raw").
struct Output {
  std::string path;
  std::string role;
};

// The first output that is also an input, or that is also another output
// (guard::same_file), as "NAME: reason" (NAME as given); an empty text when
// there is none.
std::string clashes(const std::vector<std::string> &inputs, const std::vector<Output> &outputs);

// How a file's content is written (guard/output_file.h).
using Writer = guard::Writer;

// The writer of `bytes` as they are (which must outlive it).
Writer bytes_writer(std::span<const std::uint8_t> bytes);

}  // namespace pic
