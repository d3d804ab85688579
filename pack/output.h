// Writing the output files whole or not at all, through the guard's output
// file (guard/output_file.h): a regular file (also one a link leads to:
// the link stays) is written under a temporary name beside it and renamed
// into place; none is renamed until all are complete, and the renames are
// done with the stop signals held, so a run leaves either every file or
// none (a stop before then takes every temporary file away). A device or a
// named pipe is written straight, and never removed; standard output is
// refused.
#pragma once

#include <string>
#include <vector>

namespace pack {

struct Output {
  std::string path;
  std::string bytes;
};

// Writes every output, in order. Returns an empty text, or "PATH: cannot
// write: reason" for the first that failed; then no regular file has been
// put in place.
std::string write_outputs(const std::vector<Output> &outputs);

}  // namespace pack
