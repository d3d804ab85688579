// Runs the klimp executable as a user would, in a scratch folder.
#pragma once

#include <string>
#include <vector>

namespace runklimp {

struct Run {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;  // standard output
};

// Runs `program` with `args` in folder `dir`.
Run run(const std::string &program, const std::vector<std::string> &args, const std::string &dir);

// A fresh empty folder under the system's temporary folder.
std::string scratch_dir();

// Removes a folder made by scratch_dir() with everything in it.
void remove_dir(const std::string &dir);

}  // namespace runklimp
