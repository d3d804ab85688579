#include "tap/records.h"

#include <cstring>

namespace tap {

int search_lead_in(Input &in, int &valin) {
  for (;;) {
    valin = 0;
    // Everything up to a 0x16 is skipped in one go.
    if (skip_to(in, SYNC) != SYNC || at_end(in)) return 0;
    valin = read_byte(in);
    if (at_end(in)) return 0;
    if (valin == LEAD_END) return 1;
    // Another 0x16 (or anything else) is examined again from the top, so
    // a run of 0x16 is followed through to its 0x24.
    step_back(in, static_cast<std::uint8_t>(valin));
  }
}

void read_head(Input &in, Head &head) {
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

int read_block(Input &in, int wanted, std::uint8_t *block) {
  if (wanted <= 0) return 0;
  const int got = get_bytes(in, block, wanted);
  if (got < wanted) block[got] = 0xFF;
  return got;
}

const char *printable_name(const char *name, char *shown) {
  int i = 0;
  for (; i < NAME_KEPT && name[i] != 0; ++i) shown[i] = printable_byte(name[i]);
  shown[i] = 0;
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
