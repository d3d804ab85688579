// An output file that appears only when it is complete: written under a
// temporary name beside its place, renamed there at the end, removed when
// anything fails before or a stopping signal ends the program
// (guard/output_guard.h; one OutputFile at a time).
#pragma once

#include <string>

namespace wav {

class OutputFile {
 public:
  // Creates the temporary file beside `path`. error() says why not.
  explicit OutputFile(std::string path);
  // Removes the temporary file unless commit() has succeeded.
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  const std::string &error() const { return error_; }
  int fd() const { return fd_; }
  // Closes the descriptor and puts the file in its place (with the usual
  // permissions). Returns an empty text, or why not (then it is removed).
  std::string commit();
  // Closes and removes the temporary file.
  void discard();

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  std::string error_;
};

}  // namespace wav
