// Writing the output files whole or not at all. A regular file (also one a
// link leads to: the link stays) is written under a temporary name beside
// it and renamed into place; when several are written, none is renamed
// until all are complete, and the stop signals wait meanwhile, so a run
// leaves either every file or none. A device or a named pipe is written
// straight, and never removed.
#pragma once

#include <string>
#include <vector>

namespace pack {

struct Output {
  std::string path;
  std::string bytes;
};

// Writes every output. Returns an empty text, or "PATH: reason" for the
// first that failed; then no regular file has been put in place.
std::string write_outputs(const std::vector<Output> &outputs);

// Whether two names lead to one file: the same file when both exist
// (through links and folders), else the same name once its folder is
// resolved (a file still to be made).
bool same_file(const std::string &path, const std::string &other);

}  // namespace pack
