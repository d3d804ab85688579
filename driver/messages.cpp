/*
 * Assembles the converter's output lines in a character buffer and sends them to standard output.
 * Each line function makes a MessageLine on its stack, points a Builder at it, appends pieces from
 * left to right through the put helpers, which share the builder's cursor, and calls finish before
 * returning the line by value. The caller then hands that value to print. The three error
 * functions at the end skip this path and call printf themselves.
 */
#include "driver/messages.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "tap/records.h"

namespace klimp {

namespace {

// A line being put together in place: `at` is where the next byte goes.
struct Builder {
  // Keeps a reference to the line and a pointer into its text, so the line must stay in place
  // until finish has run.
  explicit Builder(MessageLine &into) : line(into), at(into.text) {}
  MessageLine &line;
  char *at;
};

// Fixed text: its length is known where it is written.
template <int N>
void put(Builder &b, const char (&text)[N]) {
  // N counts the literal's terminating 0, which is neither copied nor given room.
  assert(b.at + (N - 1) <= b.line.text + MESSAGE_CAPACITY);
  std::memcpy(b.at, text, N - 1);
  b.at += N - 1;
}

// Zeros up to `width`, then the digits of `magnitude` in base `base`,
// upper case, each written straight into its place.
void put_digits(Builder &b, unsigned magnitude, unsigned base, int width) {
  // Counts the digits first, starting at 1 because zero still prints one digit.
  int n = 1;
  for (unsigned rest = magnitude / base; rest != 0; rest /= base) ++n;
  // The space taken is the larger of the width and the digit count: the width pads but does not
  // cut.
  assert(b.at + (width > n ? width : n) <= b.line.text + MESSAGE_CAPACITY);
  for (; width > n; --width) *b.at++ = '0';
  // Division yields the last digit first, so the cursor jumps past the number and the digits are
  // filled in backwards. For 0x2F in base 16 with width 4, n is 2: two zeros go out, then F, then
  // 2 before it, giving 002F.
  b.at += n;
  char *digit = b.at;
  do {
    *--digit = "0123456789ABCDEF"[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
}

// %i, and %0Ni with `width` N: the sign counts in the width, the zeros go
// after it.
void put_decimal(Builder &b, int value, int width = 0) {
  // The magnitude in unsigned arithmetic: -INT_MIN does not fit an int.
  unsigned magnitude = static_cast<unsigned>(value);
  if (value < 0) {
    *b.at++ = '-';
    magnitude = 0u - magnitude;
    // The sign has used one place of the width: -5 with width 3 becomes -05.
    --width;
  }
  put_digits(b, magnitude, 10, width);
}

// %0NX with `width` N: the int's bits as an unsigned int, as printf reads
// the argument.
void put_hex(Builder &b, int value, int width) { put_digits(b, static_cast<unsigned>(value), 16, width); }

void put_name(Builder &b, const char *name) {
  // The extra byte is for the terminating 0 that printable_name writes straight into the line.
  assert(b.at + tap::NAME_KEPT + 1 <= b.line.text + MESSAGE_CAPACITY);
  tap::printable_name(name, b.at);  // its 0 is overwritten by what follows
  b.at += std::strlen(b.at);
}

// Must come last: size has no value before this, and print relies on it for the number of bytes to
// write.
void finish(Builder &b) { b.line.size = static_cast<int>(b.at - b.line.text); }

// "<lead> %i \"%s\", " as every copy and skip line begins.
template <int N>
void put_record(Builder &b, const char (&lead)[N], int number, const char *name) {
  put(b, lead);
  put(b, " ");
  put_decimal(b, number);
  put(b, " \"");
  put_name(b, name);
  put(b, "\", ");
}

// Four digits are a minimum, so a negative address shows all the digits of its unsigned form: -1
// gives FFFFFFFF with a 32-bit int.
void put_range(Builder &b, int start, int end) {
  put(b, "(#");
  put_hex(b, start, 4);
  put(b, "-#");
  put_hex(b, end, 4);
  put(b, ")");
}

// Copy and skip lines differ only in lead and tail; taking both as array references keeps their
// lengths known to put.
template <int L, int T>
MessageLine not_screen_line(const char (&lead)[L], const char (&tail)[T], int number, const char *name, int start,
                            int end) {
  MessageLine line;
  Builder b(line);
  put_record(b, lead, number, name);
  put(b, "not a HIRES screen ");
  put_range(b, start, end);
  put(b, tail);
  finish(b);
  return line;
}

template <int L, int T>
MessageLine early_end_line(const char (&lead)[L], const char (&tail)[T], int number, const char *name, int end) {
  MessageLine line;
  Builder b(line);
  put_record(b, lead, number, name);
  put(b, "end address (#");
  put_hex(b, end, 4);
  put(b, ") not >= #BF3F");
  put(b, tail);
  finish(b);
  return line;
}

}  // namespace

// Written by count, since the text has no terminating 0 for a string function to stop at.
void print(const MessageLine &line) { std::fwrite(line.text, 1, static_cast<size_t>(line.size), stdout); }

MessageLine separator_line() {
  MessageLine line;
  Builder b(line);
  put(b, "---\n");
  finish(b);
  return line;
}

MessageLine screen_found_line(int number, const char *name, int size, int start, int end) {
  MessageLine line;
  Builder b(line);
  put(b, "* File ");
  put_decimal(b, number);
  put(b, " \"");
  put_name(b, name);
  put(b, "\": HIRES screen detected (");
  put_decimal(b, size);
  put(b, " bytes, #");
  put_hex(b, start, 4);
  put(b, "-#");
  put_hex(b, end, 4);
  put(b, ")\n");
  finish(b);
  return line;
}

// A start value of 17 with 5 codes reads "17 ($11)" and "Length: 005".
MessageLine code_table_line(int start_value, int codes, bool plus128) {
  MessageLine line;
  Builder b(line);
  put(b, "* Sequence start: ");
  put_decimal(b, start_value);
  put(b, " ($");
  put_hex(b, start_value, 2);
  put(b, ")   Length: ");
  put_decimal(b, codes, 3);
  put(b, "   +128 (y/n): ");
  *b.at++ = plus128 ? 'y' : 'n';
  put(b, "\n");
  finish(b);
  return line;
}

MessageLine compressed_line(int area_size, int record_size) {
  MessageLine line;
  Builder b(line);
  put(b, "* HIRES area compressed from ");
  put_decimal(b, area_size);
  put(b, " bytes to ");
  put_decimal(b, record_size);
  put(b, ".\n");
  finish(b);
  return line;
}

MessageLine not_compressed_line(const char *name, NotCompressed why) {
  // The test below names only cut_short; whatever else arrives is worded as saving no room, so a
  // new reason needs its own branch.
  assert(why != NotCompressed::no);
  MessageLine line;
  Builder b(line);
  put(b, "-!- HIRES screen \"");
  put_name(b, name);
  put(b, "\" NOT compressed (");
  if (why == NotCompressed::cut_short)
    put(b, "data block cut short");
  else
    put(b, "would not save room");
  put(b, ") -!-\n");
  finish(b);
  return line;
}

MessageLine copied_line(int number, const char *name, int start, int end) {
  return not_screen_line("--- Copying file", " ---\n", number, name, start, end);
}

MessageLine skipped_line(int number, const char *name, int start, int end) {
  return not_screen_line("-!- Skipping file", " -!-\n", number, name, start, end);
}

MessageLine copied_early_end_line(int number, const char *name, int end) {
  return early_end_line("--- Copying file", " ---\n", number, name, end);
}

MessageLine skipped_early_end_line(int number, const char *name, int end) {
  return early_end_line("-!- Skipping file", " -!-\n", number, name, end);
}

MessageLine copied_screen_line(int number, const char *name, int start, int end) {
  MessageLine line;
  Builder b(line);
  put_record(b, "--- Copying file", number, name);
  put(b, "uncompressed HIRES screen ");
  put_range(b, start, end);
  put(b, " ---\n");
  finish(b);
  return line;
}

MessageLine name_cut_line(int number) {
  MessageLine line;
  Builder b(line);
  put(b, "*Warning*: program ");
  put_decimal(b, number);
  // The 39 is fixed text, not derived from tap::NAME_KEPT, so a change to that constant has to be
  // made here too.
  put(b, " name is longer than 39 bytes, cut to 39.\n");
  finish(b);
  return line;
}

MessageLine size_mismatch_line(int number) {
  MessageLine line;
  Builder b(line);
  put(b, "\n*Warning*: program ");
  put_decimal(b, number);
  put(b, " size does not match the addresses difference.\n");
  finish(b);
  return line;
}

MessageLine summary_line(int read, int compressed, int copied, int skipped, int base) {
  MessageLine line;
  Builder b(line);
  put(b, "* Done: ");
  put_decimal(b, read);
  put(b, " file(s) read, ");
  put_decimal(b, compressed);
  put(b, " compressed, ");
  put_decimal(b, copied);
  put(b, " copied, ");
  put_decimal(b, skipped);
  put(b, " skipped; page 0 use #");
  put_hex(b, base, 4);
  put(b, "-#");
  // Added as unsigned so that a base near INT_MAX wraps instead of overflowing a signed int. A
  // base of 0x9F prints #009F-#00A2.
  put_hex(b, static_cast<int>(static_cast<unsigned>(base) + 3u), 4);
  put(b, ".\n");
  finish(b);
  return line;
}

// The file name comes from the caller and has no length limit here, so it could outgrow a
// MessageLine; printf has no such bound.
void print_write_error(const char *file, int error) {
  std::printf("ERROR: Cannot write %s file (%s)\n\n", file, std::strerror(error));
}

void print_input_changed(const char *file) {
  std::printf("ERROR: Cannot read %s file (it changed while it was read)\n\n", file);
}

// The error is a parameter rather than read from errno, because a fault in the mapped input sets
// none: input_failed passes EIO itself.
void print_read_error(const char *file, int error) {
  std::printf("ERROR: Cannot read %s file (%s)\n\n", file, std::strerror(error));
}

}  // namespace klimp
