// Standard output (and error) collected in memory while a part of this process runs:
// for the fuzz targets and the in-memory conversion, which call the
// programs' own functions instead of starting the programs. Header only,
// so that a fuzz target needs none of the test support library.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace captured {

// Runs `body` with standard output written into memory, and puts what it
// wrote into `text`. What the real standard output held in its buffer is
// flushed first, and it is back when this returns (also when `body`
// throws). False, with `body` not run, when no memory stream can be had.
// With `errors_too`, standard error goes into the same text, in the order
// the lines were written.
template <class Body>
bool output(std::string &text, Body &&body, bool errors_too = false) {
  char *bytes = nullptr;
  size_t size = 0;
  std::FILE *const memory = open_memstream(&bytes, &size);
  if (memory == nullptr) return false;
  std::fflush(stdout);
  std::fflush(stderr);
  struct Restore {
    std::FILE *saved_out;
    std::FILE *saved_err;
    std::FILE *memory;
    ~Restore() {
      std::fflush(memory);
      stdout = saved_out;
      stderr = saved_err;
      std::fclose(memory);
    }
  };
  {
    const Restore restore{stdout, stderr, memory};
    stdout = memory;
    if (errors_too) stderr = memory;
    body();
  }
  text.assign(bytes, size);
  std::free(bytes);
  return true;
}

}  // namespace captured
