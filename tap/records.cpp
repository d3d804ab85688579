#include "tap/records.h"

#include <cassert>
#include <cstring>

namespace tap {

namespace {

// The run is single-threaded: the unlocked forms spare a lock per byte.
std::uint8_t read_byte(std::FILE *in) { return static_cast<std::uint8_t>(getc_unlocked(in)); }

}  // namespace

bool at_end(std::FILE *in) { return feof_unlocked(in) || ferror_unlocked(in); }

int search_lead_in(std::FILE *in, int &valin) {
  do {
    valin = 0;
    std::uint8_t b = read_byte(in);
    if (b == SYNC) {
      if (at_end(in)) return 0;
      valin = read_byte(in);
      if (at_end(in)) return 0;
      // Another 0x16 (or anything else) is examined again from the top, so
      // a run of 0x16 is followed through to its 0x24.
      if (valin != LEAD_END) std::ungetc(valin, in);
    }
    if (valin == LEAD_END) return 1;
  } while (!at_end(in));
  return 0;
}

void read_head(std::FILE *in, Head &head) {
  for (std::uint8_t &b : head.header) b = read_byte(in);
  head.start = head.header[HEADER_START_HIGH] * 256 + head.header[HEADER_START_LOW];
  head.end = head.header[HEADER_END_HIGH] * 256 + head.header[HEADER_END_LOW];
  std::memset(head.name, 0, sizeof head.name);
  // Name bytes seen, terminator excluded. The count stops one past the
  // bytes kept, where the name is known to be too long: a name of any
  // length (an endless stream of non-zero bytes) cannot overflow it.
  int length = 0;
  for (;;) {
    std::uint8_t b = read_byte(in);
    if (b == 0 && !at_end(in)) break;
    // Bytes past the 39th are read, so the data block starts in the right
    // place, but not kept: the buffer keeps its terminator. A read at the
    // end stores its 0xFF like any name byte.
    if (length < NAME_KEPT) head.name[length] = static_cast<char>(b);
    if (length <= NAME_KEPT) ++length;
    if (at_end(in)) break;
  }
  head.name_length = length;
}

int read_block(std::FILE *in, int wanted, std::uint8_t *block) {
  if (wanted <= 0) return 0;
  const int got = static_cast<int>(std::fread(block, 1, static_cast<size_t>(wanted), in));
  if (got < wanted) block[got] = 0xFF;
  return got;
}

int read_record(std::FILE *in, Record &r, int number) {
  int valin = 0;
  if (search_lead_in(in, valin) == 0) return 0;
  Head head;
  read_head(in, head);
  r.number = number;
  std::memcpy(r.header, head.header, sizeof r.header);
  r.name = head.name;
  r.name_cut = head.name_length > NAME_KEPT;
  r.start = head.start;
  r.end = head.end;
  r.cut_short = at_end(in);
  r.data.clear();
  const int wanted = head.end - head.start + 1;
  if (!r.cut_short && wanted > 0) {
    r.data.resize(static_cast<size_t>(wanted) + 1);  // room for the 0xFF of a cut-short block
    const int got = read_block(in, wanted, r.data.data());
    r.data.resize(static_cast<size_t>(got));
    r.cut_short = got < wanted;
  }
  return 1;
}

std::string printable_name(std::string_view name) {
  std::string shown(name);
  for (char &ch : shown) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b < 32 || (b >= 127 && b < 160)) ch = '?';
  }
  return shown;
}

int frame_head(const std::uint8_t header[HEADER_SIZE], int byte3, const char *name, std::uint8_t *out) {
  int n = 0;
  for (int i = 0; i < SYNC_WRITTEN; ++i) out[n++] = SYNC;
  out[n++] = LEAD_END;
  for (int i = 0; i < HEADER_SIZE; ++i)
    out[n++] = i == HEADER_AUTORUN ? static_cast<std::uint8_t>(byte3) : header[i];
  for (int i = 0; i < NAME_KEPT && name[i] != 0; ++i) out[n++] = static_cast<std::uint8_t>(name[i]);
  out[n++] = 0;
  return n;
}

std::vector<std::uint8_t> record_bytes(const std::uint8_t header[HEADER_SIZE], const std::string &name,
                                       const std::vector<std::uint8_t> &data, int sync) {
  assert(sync >= 1);
  std::uint8_t head[HEAD_CAPACITY];
  const std::string kept = name.substr(0, NAME_KEPT);
  const int n = frame_head(header, header[HEADER_AUTORUN], kept.c_str(), head);
  // frame_head writes the usual lead-in; only its length changes here.
  std::vector<std::uint8_t> bytes(static_cast<size_t>(sync), SYNC);
  bytes.insert(bytes.end(), head + SYNC_WRITTEN, head + n);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

void make_header(std::uint8_t header[HEADER_SIZE], int start, int end, int type, int autorun) {
  std::memset(header, 0, HEADER_SIZE);
  header[HEADER_TYPE] = static_cast<std::uint8_t>(type);
  header[HEADER_AUTORUN] = static_cast<std::uint8_t>(autorun);
  header[HEADER_END_HIGH] = static_cast<std::uint8_t>(end >> 8);
  header[HEADER_END_LOW] = static_cast<std::uint8_t>(end & 0xFF);
  header[HEADER_START_HIGH] = static_cast<std::uint8_t>(start >> 8);
  header[HEADER_START_LOW] = static_cast<std::uint8_t>(start & 0xFF);
}

}  // namespace tap
