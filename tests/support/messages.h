// The converter's console lines, written out once for the tests that
// compare standard output exactly.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace messages {

// printf into a string, so that the expected lines keep their printf form.
__attribute__((format(printf, 1, 2))) inline std::string fmt(const char *format, ...) {
  // The buffer holds 511 characters and a closing 0; vsnprintf cuts a longer line there instead of
  // overrunning it, so a longer expected message needs a bigger buffer.
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// The page 0 range spans four bytes, both ends included: base 0x50 prints as #0050-#0053, and the
// default 0 as #0000-#0003.
inline std::string done(int read, int compressed, int copied, int skipped, int base = 0) {
  return fmt("* Done: %i file(s) read, %i compressed, %i copied, %i skipped; page 0 use #%04X-#%04X.\n", read,
             compressed, copied, skipped, base, base + 3);
}

inline std::string skipping(int num, const std::string &name, int start, int end) {
  return fmt("-!- Skipping file %i \"%s\", not a HIRES screen (#%04X-#%04X) -!-\n", num, name.c_str(), start, end);
}

// Differs from skipping() in the verb and the marks at both ends, so a test that picks the wrong
// one of the two fails on the exact comparison.
inline std::string copying(int num, const std::string &name, int start, int end) {
  return fmt("--- Copying file %i \"%s\", not a HIRES screen (#%04X-#%04X) ---\n", num, name.c_str(), start, end);
}

inline std::string skipping_end(int num, const std::string &name, int end) {
  return fmt("-!- Skipping file %i \"%s\", end address (#%04X) not >= #BF3F -!-\n", num, name.c_str(), end);
}

inline std::string copying_end(int num, const std::string &name, int end) {
  return fmt("--- Copying file %i \"%s\", end address (#%04X) not >= #BF3F ---\n", num, name.c_str(), end);
}

inline std::string copying_screen(int num, const std::string &name, int start, int end) {
  return fmt("--- Copying file %i \"%s\", uncompressed HIRES screen (#%04X-#%04X) ---\n", num, name.c_str(), start,
             end);
}

// The line begins with a newline, which leaves a blank line when the output before it has already
// ended its own.
inline std::string size_warning(int num) {
  return fmt("\n*Warning*: program %i size does not match the addresses difference.\n", num);
}

inline std::string name_warning(int num) {
  return fmt("*Warning*: program %i name is longer than 39 bytes, cut to 39.\n", num);
}

// Opens a block with a rule of dashes and leaves it open; not_compressed() ends with the closing
// rule, so the two join into one block.
inline std::string screen_detected(int num, const std::string &name, int size, int start, int end) {
  return fmt("---\n* File %i \"%s\": HIRES screen detected (%i bytes, #%04X-#%04X)\n", num, name.c_str(), size, start,
             end);
}

inline std::string not_compressed(const std::string &name) {
  return fmt("-!- HIRES screen \"%s\" NOT compressed (would not save room) -!-\n---\n", name.c_str());
}

}  // namespace messages
