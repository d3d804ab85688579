// What a scratch folder holds besides regular files, for the command-line
// tables: links, hard links, device nodes, named pipes and folders, made before a run
// and still to be there, as they were, after it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_klimp.h"

namespace scratchentries {

enum class Kind { link, hard_link, null_device, full_device, fifo, folder };
struct Entry {
  std::string name;
  Kind kind;
  std::string target = {};  // what a link leads to (a hard link: a file of the folder)
};

// Makes `e` in `s`; false when it cannot be made (a device node needs root).
bool make(const runklimp::Scratch &s, const Entry &e);

// Whether `e` is still what make() made.
bool still_there(const runklimp::Scratch &s, const Entry &e);

// Whether any of `entries` is a device node, which only root can make.
bool needs_root(const std::vector<Entry> &entries);

}  // namespace scratchentries
