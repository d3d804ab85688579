#include "tap/tap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/state.h"

namespace klimp {

namespace {

// The input's end-of-file indicator. A failed read counts as the end too, so
// that a read error can never keep the record loop going.
bool at_end() { return feof_unlocked(in) || ferror_unlocked(in); }

// One byte from the input; at the end, 0xFF (the end-of-file value cut to a
// byte), which the reader stores where it stands. The run is single-threaded:
// the unlocked forms spare a lock per byte.
unsigned char read_byte() { return static_cast<unsigned char>(getc_unlocked(in)); }

void note_write_failure() {
  if (!writeproblem) {
    writeproblem = 1;
    write_errno = errno;
  }
}

void write_byte(int b) {
  if (writeproblem) return;
  if (putc_unlocked(b, out) == EOF) note_write_failure();
}

void read_name() {
  std::memset(name, 0, sizeof name);
  int length = 0;  // name bytes seen, terminator excluded
  for (;;) {
    unsigned char b = read_byte();
    if (b == 0 && !at_end()) break;
    // Bytes past the 39th are read, so the data block starts in the right
    // place, but not kept: the buffer keeps its terminator. A read at the
    // end stores its 0xFF like any name byte.
    if (length < static_cast<int>(sizeof name) - 1) name[length] = static_cast<char>(b);
    ++length;
    if (at_end()) break;
  }
  if (length > static_cast<int>(sizeof name) - 1)
    std::printf("*Warning*: program %i name is longer than 39 bytes, cut to 39.\n", prognum);
}

void read_data_block() {
  prog_size = 0;
  int wanted = end - start + 1;
  if (wanted <= 0) return;
  prog_size = static_cast<int>(std::fread(Mem, 1, static_cast<size_t>(wanted), in));
  // A block cut short holds the end-of-file value behind its last byte,
  // as a byte-by-byte read would have left it.
  if (prog_size < wanted) Mem[prog_size] = 0xFF;
}

}  // namespace

int search_TAP_record() {
  do {
    valin = 0;
    unsigned char b = read_byte();
    if (b == TAP_SYNC) {
      if (at_end()) return 0;
      valin = read_byte();
      if (at_end()) return 0;
      // Another 0x16 (or anything else) is examined again from the top, so
      // a run of 0x16 is followed through to its 0x24.
      if (valin != TAP_LEAD_END) std::ungetc(valin, in);
    }
    if (valin == TAP_LEAD_END) return 1;
  } while (!at_end());
  return 0;
}

void read_TAP_record() {
  ++prognum;
  for (unsigned char &b : header) b = read_byte();
  start = header[6] * 256 + header[7];
  end = header[4] * 256 + header[5];
  read_name();
  read_data_block();
  if (end - start + 1 != prog_size)
    std::printf("\n*Warning*: program %i size does not match the addresses difference.\n", prognum);
}

void write_TAP_head(int byte3) {
  for (int i = 0; i < 5; ++i) write_byte(TAP_SYNC);
  write_byte(TAP_LEAD_END);
  for (int i = 0; i < 9; ++i) write_byte(i == 3 ? byte3 : header[i]);
  write_TAP_bytes(reinterpret_cast<const unsigned char *>(name), static_cast<int>(std::strlen(name)));
  write_byte(0);
}

void write_TAP_bytes(const unsigned char *bytes, int count) {
  if (writeproblem || count <= 0) return;
  if (std::fwrite(bytes, 1, static_cast<size_t>(count), out) != static_cast<size_t>(count))
    note_write_failure();
}

void copy_TAP_file() {
  write_TAP_head(header[3]);
  write_TAP_bytes(Mem, prog_size);
}

void close_TAP_files() {
  std::fclose(in);
  in = nullptr;
  if (!writeproblem && std::fflush(out) != 0) note_write_failure();
  if (std::fclose(out) != 0) note_write_failure();
  out = nullptr;
}

}  // namespace klimp
