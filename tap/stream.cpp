#include "tap/stream.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

namespace tap {

namespace {

// Without read-ahead; a mapping of a regular file; blocks read from the
// descriptor; blocks read from a regular file's descriptor at an offset
// (past its mapping).
enum How { NO_READ_AHEAD, MAPPED, BLOCKS, BLOCKS_AT };

// Bytes taken from a pipe or device at a time.
constexpr std::size_t BLOCK_SIZE = 64 * 1024;

// Mapped bytes at a time: the file is mapped one window after the other,
// so that no more of it is ever resident than a window (a fault may map a
// whole folio of the page cache, far more than a page).
constexpr std::size_t WINDOW = 1024 * 1024;

std::size_t page_size() {
  const long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<std::size_t>(p) : 4096;
}

// File offset of the next byte.
long long position(const Input &in) { return in.map_offset + (in.next - in.map); }

// Maps the window from the page that holds file offset `pos` (below the
// file's size when opened), the next byte at `pos`. False when the mapping
// fails; the earlier window is gone either way.
bool map_window(Input &in, long long pos) {
  if (in.map != nullptr) munmap(in.map, in.map_size);
  in.map = nullptr;
  in.next = in.limit = nullptr;
  const long long base = pos - pos % static_cast<long long>(page_size());
  const auto size = static_cast<std::size_t>(std::min<long long>(WINDOW, in.file_size - base));
  void *m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(in.file), static_cast<off_t>(base));
  if (m == MAP_FAILED) return false;
#if defined(MADV_SEQUENTIAL)
  madvise(m, size, MADV_SEQUENTIAL);
#endif
  in.map = static_cast<std::uint8_t *>(m);
  in.map_size = size;
  in.map_offset = base;
  in.next = in.map + (pos - base);
  in.limit = in.map + size;
  return true;
}

// From file offset `pos` on, blocks read at their offsets: past the size
// the file had when it was mapped (it may have grown), or where a window
// could not be mapped.
bool read_blocks_from(Input &in, long long pos) {
  if (in.map != nullptr) munmap(in.map, in.map_size);
  in.map = nullptr;
  in.next = in.limit = nullptr;
  in.offset = pos;
  in.how = BLOCKS_AT;
  in.block = static_cast<std::uint8_t *>(std::malloc(BLOCK_SIZE));
  if (in.block == nullptr) in.failed = true;
  return in.block != nullptr;
}

// Makes more bytes available at `next`; false at the end or on a failure,
// with the indicator set.
bool refill(Input &in) {
  if (in.how == MAPPED) {
    const long long pos = position(in);
    if (pos < in.file_size && map_window(in, pos)) return true;
    if (!read_blocks_from(in, pos)) return false;
  }
  // A pipe's read returns what is there, as the C stream's own reads do,
  // so a record is converted as soon as it has arrived.
  const int fd = fileno(in.file);
  const ssize_t got = in.how == BLOCKS_AT ? pread(fd, in.block, BLOCK_SIZE, static_cast<off_t>(in.offset))
                                          : read(fd, in.block, BLOCK_SIZE);
  if (got <= 0) {
    if (got < 0) in.failed = true;
    else in.ended = true;
    in.next = in.limit = nullptr;
    return false;
  }
  in.offset += got;
  in.next = in.block;
  in.limit = in.block + got;
  return true;
}

// Without read-ahead every read is a read of the C stream.
bool unbuffered(const Input &in) { return in.how == NO_READ_AHEAD; }

}  // namespace

void open_input(Input &in, std::FILE *file, bool read_ahead) {
  in = Input{};
  in.file = file;
  if (!read_ahead) return;
  const int fd = fileno(file);
  struct stat st;
  const long long pos = ftello(file);
  if (fd >= 0 && pos >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > pos) {
    // Touching a mapped page costs far less than copying it out.
    in.file_size = st.st_size;
    if (map_window(in, pos)) {
      in.how = MAPPED;
      return;
    }
  }
  in.block = fd >= 0 ? static_cast<std::uint8_t *>(std::malloc(BLOCK_SIZE)) : nullptr;
  in.how = in.block != nullptr ? BLOCKS : NO_READ_AHEAD;
}

void close_input(Input &in) {
  if (in.map != nullptr) munmap(in.map, in.map_size);
  std::free(in.block);
  in = Input{};
}

bool at_end(const Input &in) {
  if (unbuffered(in)) return feof_unlocked(in.file) || ferror_unlocked(in.file);
  return in.ended || in.failed;
}

bool read_failed(const Input &in) { return unbuffered(in) ? ferror_unlocked(in.file) != 0 : in.failed; }

std::uint8_t get_byte(Input &in) {
  if (in.next < in.limit || (!unbuffered(in) && refill(in))) return *in.next++;
  // The run is single-threaded: the unlocked form spares a lock per byte.
  if (unbuffered(in)) return static_cast<std::uint8_t>(getc_unlocked(in.file));
  return 0xFF;
}

void step_back(Input &in, std::uint8_t b) {
  if (unbuffered(in)) {
    std::ungetc(b, in.file);
    return;
  }
  // The byte just read is always in the bytes at hand.
  assert(in.next != nullptr && in.next[-1] == b);
  --in.next;
}

int get_bytes(Input &in, std::uint8_t *to, int count) {
  if (count <= 0) return 0;
  if (unbuffered(in)) return static_cast<int>(std::fread(to, 1, static_cast<std::size_t>(count), in.file));
  int got = 0;
  while (got < count) {
    if (in.next == in.limit && !refill(in)) break;
    const int n = std::min(count - got, static_cast<int>(in.limit - in.next));
    std::memcpy(to + got, in.next, static_cast<std::size_t>(n));
    in.next += n;
    got += n;
  }
  return got;
}

const std::uint8_t *take_in_place(Input &in, int count) {
  if (count <= 0 || unbuffered(in) || in.next == nullptr) return nullptr;
  const auto n = static_cast<std::size_t>(count);
  if (static_cast<std::size_t>(in.limit - in.next) < n) {
    // A window from the block's first byte holds it whole, unless the file
    // ends first.
    if (in.how != MAPPED || n > WINDOW / 2) return nullptr;
    const long long pos = position(in);
    if (pos + count > in.file_size) return nullptr;
    if (!map_window(in, pos)) {
      read_blocks_from(in, pos);
      return nullptr;
    }
  }
  const std::uint8_t *at = in.next;
  in.next += n;
  return at;
}

std::uint8_t skip_to(Input &in, std::uint8_t value) {
  if (unbuffered(in)) {
    // Byte by byte, stopping at the end indicator as a reader of single
    // bytes does.
    std::uint8_t b;
    do b = static_cast<std::uint8_t>(getc_unlocked(in.file));
    while (b != value && !at_end(in));
    return b;
  }
  for (;;) {
    if (in.next < in.limit) {
      const void *found = std::memchr(in.next, value, static_cast<std::size_t>(in.limit - in.next));
      if (found != nullptr) {
        in.next = static_cast<const std::uint8_t *>(found) + 1;
        return value;
      }
      in.next = in.limit;
    }
    if (!refill(in)) return 0xFF;
  }
}

// --- Output ----------------------------------------------------------------------

namespace {

// Writes the `count` pieces whole, on through short writes, as the C
// stream does; false on the first failed write.
bool write_all(int fd, iovec *pieces, int count) {
  while (count > 0) {
    const ssize_t n = writev(fd, pieces, count);
    if (n < 0) return false;
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char *>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

void open_output(Output &out, std::FILE *file) {
  out = Output{};
  out.file = file;
  out.fd = fileno(file);
  // A terminal's stream is line buffered: its writes stay its own.
  if (out.fd < 0 || isatty(out.fd)) {
    out.through_stream = true;
    return;
  }
  out.buffer = static_cast<std::uint8_t *>(std::malloc(OUTPUT_BLOCK));
  if (out.buffer == nullptr) out.through_stream = true;
}

bool put_bytes(Output &out, const std::uint8_t *bytes, int count) {
  if (count <= 0) return true;
  auto n = static_cast<std::size_t>(count);
  if (out.through_stream) return std::fwrite(bytes, 1, n, out.file) == n;
  // Always through the buffer, even for a long piece: the bytes may lie in
  // an input's mapping, and a page of it that is gone must fault here, in
  // the program, not fail the write.
  while (n > 0) {
    const std::size_t now = std::min(n, OUTPUT_BLOCK - out.pending);
    std::memcpy(out.buffer + out.pending, bytes, now);
    out.pending += now;
    bytes += now;
    n -= now;
    if (out.pending == OUTPUT_BLOCK && !flush_output(out)) return false;
  }
  return true;
}

bool flush_output(Output &out) {
  if (out.through_stream) return std::fflush(out.file) == 0;
  if (out.pending == 0) return true;
  iovec piece = {out.buffer, out.pending};
  const bool ok = write_all(out.fd, &piece, 1);
  out.pending = 0;
  return ok;
}

void close_output(Output &out) {
  std::free(out.buffer);
  out = Output{};
}

}  // namespace tap
