// The converter's messages while it runs: every line it prints between the
// command line and the end, in one place. A large tape file gives a hundred
// thousand lines, and printf spends about a thousand instructions on each
// (it parses the format every time), so the lines of fixed shape are put
// together here by hand and written with one fwrite each. Their text is
// byte for byte what printf makes of the format beside each one (%i signed
// decimal, %0NX the value as an unsigned int in upper-case hexadecimal with
// at least N digits, %03i padded with zeros after the sign). Nothing is
// allocated. Standard output stays the C stream, so the lines keep their
// order with everything else printed there.
#pragma once

#include "compress/encode.h"

namespace klimp {

// Room for the longest line, whatever the int values; names are at most
// tap::NAME_KEPT bytes.
inline constexpr int MESSAGE_CAPACITY = 192;

// One line as it goes out: `size` bytes of `text`, the newline included,
// no terminating 0.
struct MessageLine {
  char text[MESSAGE_CAPACITY];
  int size;
};

// Writes the line to standard output.
void print(const MessageLine &line);

// Names: a record name of at most tap::NAME_KEPT bytes up to its 0, shown
// through tap::printable_name (control bytes as '?').

// "---\n"
MessageLine separator_line();

// "* File %i \"%s\": HIRES screen detected (%i bytes, #%04X-#%04X)\n"
MessageLine screen_found_line(int number, const char *name, int size, int start, int end);

// "* Sequence start: %i ($%02X)   Length: %03i   +128 (y/n): %c\n" with
// the start value twice, the number of codes, and y or n.
MessageLine code_table_line(int start_value, int codes, bool plus128);

// "* HIRES area compressed from %i bytes to %i.\n"
MessageLine compressed_line(int area_size, int record_size);

// "-!- HIRES screen \"%s\" NOT compressed (%s) -!-\n", the reason
// "data block cut short" or "would not save room". `why` is not `no`.
MessageLine not_compressed_line(const char *name, NotCompressed why);

// A record that is no screen, copied with -k or skipped without it:
// "--- Copying file %i \"%s\", not a HIRES screen (#%04X-#%04X) ---\n"
// "-!- Skipping file %i \"%s\", not a HIRES screen (#%04X-#%04X) -!-\n"
MessageLine copied_line(int number, const char *name, int start, int end);
MessageLine skipped_line(int number, const char *name, int start, int end);

// A record that starts in the HIRES area and ends before the picture does:
// "--- Copying file %i \"%s\", end address (#%04X) not >= #BF3F ---\n"
// "-!- Skipping file %i \"%s\", end address (#%04X) not >= #BF3F -!-\n"
MessageLine copied_early_end_line(int number, const char *name, int end);
MessageLine skipped_early_end_line(int number, const char *name, int end);

// A screen that is not compressed, copied with -k:
// "--- Copying file %i \"%s\", uncompressed HIRES screen (#%04X-#%04X) ---\n"
MessageLine copied_screen_line(int number, const char *name, int start, int end);

// "*Warning*: program %i name is longer than 39 bytes, cut to 39.\n"
MessageLine name_cut_line(int number);

// "\n*Warning*: program %i size does not match the addresses difference.\n"
MessageLine size_mismatch_line(int number);

// "* Done: %i file(s) read, %i compressed, %i copied, %i skipped; page 0 use #%04X-#%04X.\n"
// with `base` and `base` + 3 (as unsigned ints).
MessageLine summary_line(int read, int compressed, int copied, int skipped, int base);

// "ERROR: Cannot write %s file (%s)\n\n" with the file's name and the text
// of `error` (an errno value), printed at once. Once per run at most, so
// printf does it.
void print_write_error(const char *file, int error);

// "ERROR: Cannot read %s file (it changed while it was read)\n\n" with
// the input's name, printed at once: the input shrank while it was read.
void print_input_changed(const char *file);

// "ERROR: Cannot read %s file (%s)\n\n" with the input's name and the
// text of `error` (an errno value), printed at once.
void print_read_error(const char *file, int error);

}  // namespace klimp
