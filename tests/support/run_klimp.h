// Runs a program (klimp, klimp-view, klimp-wav) as a user would, in a
// scratch folder: the files put there first, the arguments, and then the
// exit status, the standard output and error and every file the folder
// holds afterwards.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace runklimp {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;  // by path relative to the folder

// How the program is started beyond its arguments. It always starts as
// from a shell, whatever this process has set for itself: no signal
// blocked, none ignored.
struct Start {
  long file_size_limit = 0;  // bytes any file the run writes may hold, 0 for none
  // Bytes of address space the program may take (RLIMIT_AS), 0 for no
  // limit: its allocations then fail. Not for a build with AddressSanitizer,
  // whose shadow memory alone takes more.
  long address_space_limit = 0;
  // Called in this process once the program runs, with its process id,
  // before its standard output is read (so the program should not print
  // more than a pipe holds until it returns).
  std::function<void(pid_t)> while_running = {};
  // Standard output into this file of the folder, as `>FILE` opens it,
  // instead of the pipe that Run::out is read from.
  std::string stdout_file = {};
  // Standard input and output closed, as `<&- >&-` leaves them.
  bool std_closed = false;
  // These of descriptors 0, 1 and 2 closed besides (2 for `2>&-`).
  std::vector<int> closed = {};
  // Run as this user (and its group), not 0: for what root may do anyway,
  // such as writing into a read-only folder.
  uid_t as_user = 0;
  // Standard output a pipe whose reader has gone, as `| true` leaves it
  // once true has ended: the first write to it raises SIGPIPE (Run::out
  // stays empty).
  bool stdout_reader_gone = false;
};

struct Case {
  std::vector<std::string> args;
  Files before = {};  // written into the folder before the run
  Start start = {};
};

struct Run {
  // Exit status; 128 + the signal number when a signal ended the program,
  // as a shell reports it; -1 when it could not be started.
  int status = -1;
  int signal = 0;   // the signal that ended the program, 0 when it exited
  std::string out;  // standard output, or why the run could not be set up
  std::string err;  // standard error
  Files after;      // every regular file below the folder after the run (not for run())

  // The bytes of `name` after the run; empty when there is no such file.
  Bytes file(const std::string &name) const;
};

// Runs `program` with `args` in folder `dir`. Under a file size limit a
// write past it raises SIGXFSZ, which the program must deal with itself.
Run run(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
        const Start &start = {});

// True once the program `pid` has ended (it is left to run() to collect).
bool ended(pid_t pid);

// Sends `sig` to the program `pid` (from Start::while_running) while it
// writes a file, as `writing` tells: each time it says so, the program is
// held (SIGSTOP); when it still says so while the program is held, `sig` is
// sent before the program goes on (SIGCONT), so the signal comes before the
// file is finished, however the two processes are scheduled. With `twice`
// the same signal follows at once as the program goes on, as `timeout`
// sends it. Gives up after two minutes. Returns what went wrong, or an
// empty text.
std::string signal_while_writing(pid_t pid, int sig, const std::function<bool()> &writing, bool twice = false);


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
