// klimp-pic's output files: which names may be written at all, checked
// before any picture is converted, and how each file is written so that it
// appears only whole (guard/output_guard.h removes what is in flight when
// the program is stopped).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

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

// Writes a file's content into the stream it is given (which it leaves
// open); returns an empty text, or why it failed.
using Writer = std::function<std::string(std::FILE *)>;

// The writer of `bytes` as they are (which must outlive it).
Writer bytes_writer(std::span<const std::uint8_t> bytes);

// Writes what `content` writes to `path` through the output guard's
// OutputFile (guard/output_file.h): a regular file or a new name appears
// only whole, through a link the file it leads to, a device or a pipe is
// written directly and never removed. Returns an empty text, or the reason
// when it failed, and then nothing of the write is left.
std::string write_output(const std::string &path, const Writer &content);

}  // namespace pic
