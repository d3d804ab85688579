/*
 * Moves records one at a time between the two streams through the shared run state. A successful
 * search must come directly before a read, which takes the next byte as the header's first;
 * copying then frames the same globals back out.
 */
#include "tap/tap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/messages.h"
#include "driver/state.h"
#include "tap/records.h"

namespace klimp {

namespace {

void note_write_failure() {
  if (!writeproblem) {
    writeproblem = 1;
    // Saved at once, since later library calls may change errno.
    write_errno = errno;
  }
}

}  // namespace

void open_TAP_streams() {
  if (in != nullptr) tap::open_input(input, in, true);
  if (out != nullptr) tap::open_output(output, out);
}

int search_TAP_record() { return tap::search_lead_in(input, valin); }

void read_TAP_record() {
  ++prognum;
  tap::Head head;
  tap::read_head(input, head);
  std::memcpy(header, head.header, sizeof header);
  std::memcpy(name, head.name, sizeof name);
  start = head.start;
  end = head.end;
  if (head.name_length > tap::NAME_KEPT)
    print(name_cut_line(prognum));
  prog_size = tap::read_block(input, end - start + 1, Mem);
  // With start 0x0500 and end 0x04FE the size is -1: nothing is read, 0 differs from -1, and the
  // warning appears. An end just one below start gives 0 on both sides and no warning.
  if (end - start + 1 != prog_size)
    print(size_mismatch_line(prognum));
}

void write_TAP_head(int byte3) {
  unsigned char head[tap::HEAD_CAPACITY];
  write_TAP_bytes(head, tap::frame_head(header, byte3, name, head));
}

void write_TAP_bytes(const unsigned char *bytes, int count) {
  if (writeproblem || count <= 0) return;
  if (!tap::put_bytes(output, bytes, count)) note_write_failure();
}

void copy_TAP_file() {
  write_TAP_head(header[3]);
  write_TAP_bytes(Mem, prog_size);
}

void close_TAP_files() {
  tap::close_input(input);
  std::fclose(in);
  in = nullptr;
  // Has to precede close_output, which discards pending bytes.
  if (!writeproblem && !tap::flush_output(output)) note_write_failure();
  tap::close_output(output);
  if (std::fclose(out) != 0) note_write_failure();
  out = nullptr;
}

void drop_TAP_files() {
  tap::close_input(input);
  if (in != nullptr) std::fclose(in);
  // As closing the C stream would, what is gathered is offered once more;
  // it fails again or goes to a file that is removed.
  if (out != nullptr) tap::flush_output(output);
  tap::close_output(output);
  if (out != nullptr) std::fclose(out);
  in = out = nullptr;
}

}  // namespace klimp
