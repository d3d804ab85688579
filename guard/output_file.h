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
// write, a stop signal or the end of the object takes it away. Up to
// guard::max_guarded of them at a time; commit_together() puts several in
// place at once. Quiet: no message.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "guard/output_guard.h"

namespace guard {

class OutputFile {
 public:
  enum class Way {
    replace,   // a temporary file renamed over the name
    in_place,  // the existing file truncated and written
    stream,    // a device or a pipe: written directly, no seeking back
  };

  // What a symbolic link at the name means.
  enum class Name {
    follow,   // the file it leads to is written, the link stays
    replace,  // the link itself is replaced by the file (a picture in a
              // folder of pictures, where the name is the program's own)
  };

  // Opens the output for `path`; error() says why not (the reason alone,
  // "Is a directory", "it is standard output", ...). Opening a named pipe
  // waits for its reader.
  explicit OutputFile(std::string path, Name name = Name::follow);
  // Why OutputFile(path) would be refused, found without creating or
  // opening anything, so that a run can stop before its work: a folder,
  // standard output, a file that may not be written, a folder that does
  // not exist or cannot be written in. An empty text when none of these.
  static std::string check(const std::string &path);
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
  // commit() in two steps, for putting several in place together: close()
  // closes the descriptor (syncing a file written in place), place() then
  // renames it into place. Each returns an empty text or why not (the
  // output is then discarded).
  std::string close();
  std::string place();
  // Closes and takes away what was written: the temporary file, or the
  // file written in place (emptied when its folder forbids removing it).
  // A device or a pipe is only closed.
  void discard();

 private:
  Name name_;
  guard::FileId id_;    // what the guard knows it by
  std::string target_;  // the name the file ends at, links followed
  std::string temp_;    // the temporary file, for Way::replace
  int fd_ = -1;
  bool closed_ = false;  // close() done, place() still to come
  Way way_ = Way::replace;
  std::string error_;
};

// Commits `files` together: every one is closed first, and only when all
// are whole are they renamed into place, with the stop signals held, so
// that a stop leaves all or none. Returns an empty text, or why not with
// `failed` set to the index of the file at fault; then those not yet
// renamed are discarded (those renamed before a rename that fails midway
// stay in place, whole, as does a file written in place once closed).
std::string commit_together(std::span<OutputFile *const> files, std::size_t &failed);

// Writes a file's content into the stream it is given (which it leaves
// open); returns an empty text, or why it failed.
using Writer = std::function<std::string(std::FILE *)>;

// Writes what `content` writes into an OutputFile(path, name), through a
// stream on a copy of its descriptor, and commits it. Returns an empty
// text, or the reason it failed, and then nothing of the write is left.
std::string write_file(const std::string &path, const Writer &content, OutputFile::Name name = OutputFile::Name::follow);

// Whether two names lead to one file: the same device and inode when both
// exist (through any link or folder), else the same name once links and
// folders are resolved (a file still to be made, a link to one).
bool same_file(const std::string &a, const std::string &b);

}  // namespace guard
