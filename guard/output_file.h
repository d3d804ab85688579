// An output file written the safe way, whatever its name leads to:
// - a regular file or a missing name: a short hidden temporary file in the
//   same folder, renamed over the name once complete, so the old file
//   stays whole until then (it keeps its permissions; a new file gets what
//   any new file would);
// - a symbolic link: the file it leads to is written that way, the link
//   stays;
// - an existing regular file in a folder where no temporary file can be
//   made: written in place;
// - a device or a named pipe: written directly, never replaced or removed;
// - a folder, or the file standard output goes to (the messages would mix
//   with the output): refused.
// Until it is committed it is guarded (guard/output_guard.h): a failed
// write, a stop signal or the end of the object takes it away. One
// OutputFile at a time. Quiet: no message.
#pragma once

#include <string>

namespace guard {

class OutputFile {
 public:
  enum class Way {
    replace,   // a temporary file renamed over the name
    in_place,  // the existing file truncated and written
    stream,    // a device or a pipe: written directly, no seeking back
  };

  // Opens the output for `path`; error() says why not (the reason alone,
  // "Is a directory", "it is standard output", ...). Opening a named pipe
  // waits for its reader.
  explicit OutputFile(std::string path);
  // Discards the output unless commit() has succeeded.
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  const std::string &error() const { return error_; }
  // The descriptor to write, -1 when not open. Closed here, not by the
  // caller (who may write through a dup of it).
  int fd() const { return fd_; }
  Way way() const { return way_; }

  // Closes the descriptor and puts the file in its place. Returns an empty
  // text, or why not (the output is then discarded).
  std::string commit();
  // Closes and takes away what was written: the temporary file, or the
  // file written in place (emptied when its folder forbids removing it).
  // A device or a pipe is only closed.
  void discard();

 private:
  std::string target_;  // the name the file ends at, links followed
  std::string temp_;    // the temporary file, for Way::replace
  int fd_ = -1;
  Way way_ = Way::replace;
  std::string error_;
};

}  // namespace guard
