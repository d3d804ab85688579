// Runs a program (klimp, klimp-view) as a user would, in a scratch folder:
// the files put there first, the arguments, and then the exit status, the
// standard output and every file the folder holds afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace runklimp {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;  // by path relative to the folder

struct Case {
  std::vector<std::string> args;
  Files before = {};         // written into the folder before the run
  long file_size_limit = 0;  // bytes any file the run writes may hold, 0 for none
};

struct Run {
  int status = -1;  // exit status; -1 when the program did not exit normally or could not be started
  std::string out;  // standard output, or why the run could not be set up
  Files after;      // every regular file below the folder after the run (not for run())

  // The bytes of `name` after the run; empty when there is no such file.
  Bytes file(const std::string &name) const;
};

// Runs `program` with `args` in folder `dir`. Under a file size limit a
// write past it fails with EFBIG instead of raising a signal.
Run run(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
        long file_size_limit = 0);

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the Scratch goes.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  bool ok() const { return !dir_.empty(); }
  const std::string &dir() const { return dir_; }
  // `name` in the folder; an absolute path stays as it is.
  std::string path(const std::string &name) const;
  bool write(const std::string &name, const Bytes &bytes) const;
  Bytes read(const std::string &name) const;

  // Writes `c.before`, runs `program` here with `c.args`, reads back every
  // file. Files left by earlier runs stay.
  Run run(const std::string &program, const Case &c) const;

 private:
  std::string dir_;
};

// One run in a fresh scratch folder of its own.
Run run_case(const std::string &program, const Case &c);

// klimp's usual run: `options`, then in.tap (holding `input`) and out.tap.
Case conversion(const std::vector<std::string> &options, const Bytes &input);

}  // namespace runklimp
