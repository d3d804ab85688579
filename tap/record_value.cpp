// The records as values, apart from the framing: the converter reads and
// frames without the standard containers, and so without their library.
#include <cassert>
#include <cstring>

#include "tap/records.h"

namespace tap {

std::string printable_name(std::string_view name) {
  std::string shown(name);
  for (char &ch : shown) ch = printable_byte(ch);
  return shown;
}

std::string quoted_name(std::string_view name) { return '"' + printable_name(name) + '"'; }

int read_record(Input &in, Record &r, int number) {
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

int read_record(std::FILE *in, Record &r, int number) {
  Input input;
  open_input(input, in, false);
  const int got = read_record(input, r, number);
  close_input(input);
  return got;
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

}  // namespace tap
