// Byte streams under the TAP framing, quiet: no run state, no messages.
//
// An Input reads a C stream either ahead, in large pieces (a regular file
// mapped one window at a time, large block reads for pipes and devices), or not beyond
// the bytes asked for, which leaves the C stream where a byte-by-byte
// reader would. Either way it keeps the C stream's end rule: the end
// indicator is set only by a read that finds no byte (or fails), a read
// there yields 0xFF, and one byte just read can be stepped back over.
//
// An Output gathers bytes in a buffer of its own and hands them to the
// system in blocks of OUTPUT_BLOCK bytes, the last one shorter: a large
// block costs the system far less per byte than the C stream's 4 KiB. A
// write that fails shows at the block it fails in, so later than with the
// C stream's small blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tap {

// --- Input ---------------------------------------------------------------------

struct Input {
  // What the fields hold is the stream procedures' business.
  std::FILE *file = nullptr;
  int how = 0;                       // no read-ahead, a mapping, or blocks
  const std::uint8_t *next = nullptr;  // unread bytes at hand: next up to limit
  const std::uint8_t *limit = nullptr;
  bool ended = false;                // a read found no byte
  bool failed = false;               // a read failed
  std::uint8_t *map = nullptr;       // the mapped window of the file
  std::size_t map_size = 0;
  long long map_offset = 0;          // file offset of map[0]
  long long file_size = 0;           // the mapped file's size when it was opened
  long long offset = 0;              // file offset of the next block read past the mapping
  std::uint8_t *block = nullptr;     // the block buffer
};

// Binds `in` to `file`, from the stream's current position. With
// `read_ahead` the bytes are taken in large pieces: `file` must then be
// left to `in` until close_input, and, unless it is a regular file, must
// not have been read from before (its descriptor is read). Without it
// every read is a read of `file`. Cannot fail: where a mapping or a buffer cannot be had, the input
// reads in smaller pieces.
void open_input(Input &in, std::FILE *file, bool read_ahead);

// Gives back the mapping and the buffer; `file` stays open.
void close_input(Input &in);

// The end indicator: set by a read that found no byte, or that failed.
bool at_end(const Input &in);

// True when a read failed (not merely found the end).
bool read_failed(const Input &in);

// The next byte, or 0xFF with the end indicator set.
std::uint8_t get_byte(Input &in);

// Steps back over the byte that the last get_byte returned (not at the end).
void step_back(Input &in, std::uint8_t b);

// Reads up to `count` bytes into `to`; returns how many. Fewer means the
// end (indicator set).
int get_bytes(Input &in, std::uint8_t *to, int count);

// The next `count` bytes where they lie, stepped over, when they are all
// at hand in one piece (a mapping holds the rest of its file); nullptr,
// with nothing read, when they are not or `count` is not positive. They
// stay there until the next read of `in`.
const std::uint8_t *take_in_place(Input &in, int count);

// Skips the bytes up to the next `value` and returns it, as get_byte
// would; at the end returns 0xFF with the indicator set.
std::uint8_t skip_to(Input &in, std::uint8_t value);

// Inline, for the framing's byte-at-a-time reads of headers and names.
inline std::uint8_t read_byte(Input &in) { return in.next < in.limit ? *in.next++ : get_byte(in); }

// --- Output --------------------------------------------------------------------

// Bytes handed to the system at a time.
inline constexpr std::size_t OUTPUT_BLOCK = 1024 * 1024;

struct Output {
  std::FILE *file = nullptr;
  int fd = -1;
  bool through_stream = false;  // a terminal: the C stream writes, line by line
  std::uint8_t *buffer = nullptr;  // OUTPUT_BLOCK bytes
  std::size_t pending = 0;      // bytes gathered, not yet written
};

// Binds `out` to `file`, which nothing else writes to until close_output.
// Cannot fail: without a buffer of its own every byte goes through `file`.
void open_output(Output &out, std::FILE *file);

// Appends `count` bytes, copying them (they may lie in a mapping). False
// when a write failed (errno tells why); nothing more should be put then.
bool put_bytes(Output &out, const std::uint8_t *bytes, int count);

// Writes what is gathered, as fflush would. False when that write failed.
bool flush_output(Output &out);

// Gives back the buffer; what is still gathered is dropped. `file` stays open.
void close_output(Output &out);

}  // namespace tap
