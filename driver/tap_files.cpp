#include "driver/tap_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/messages.h"
#include "tap/records.h"

namespace klimp {

namespace {

void note_write_failure(RunState &run) {
  if (!run.writeproblem) {
    run.writeproblem = 1;
    run.write_errno = errno;
  }
}

}  // namespace

void open_TAP_streams(RunState &run) {
  if (run.in != nullptr) tap::open_input(run.input, run.in, true);
  if (run.out != nullptr) tap::open_output(run.output, run.out);
}

int search_TAP_record(RunState &run) { return tap::search_lead_in(run.input, run.valin); }

void read_TAP_record(RunState &run) {
  ++run.prognum;
  tap::Head head;
  tap::read_head(run.input, head);
  std::memcpy(run.header, head.header, sizeof run.header);
  std::memcpy(run.name, head.name, sizeof run.name);
  run.start = head.start;
  run.end = head.end;
  if (head.name_length > tap::NAME_KEPT)
    print(name_cut_line(run.prognum));
  const int wanted = run.end - run.start + 1;
  // Where the block lies whole in the mapping, it is read there: a copy
  // would change no byte of the output.
  run.block = tap::take_in_place(run.input, wanted);
  if (run.block != nullptr) {
    run.prog_size = wanted;
  } else {
    run.prog_size = tap::read_block(run.input, wanted, run.Mem);
    run.block = run.Mem;
  }
  if (run.end - run.start + 1 != run.prog_size)
    print(size_mismatch_line(run.prognum));
}

void write_TAP_head(RunState &run, int byte3) {
  unsigned char head[tap::HEAD_CAPACITY];
  write_TAP_bytes(run, head, tap::frame_head(run.header, byte3, run.name, head));
}

void write_TAP_bytes(RunState &run, const unsigned char *bytes, int count) {
  if (run.writeproblem || count <= 0) return;
  if (!tap::put_bytes(run.output, bytes, count)) note_write_failure(run);
}

void copy_TAP_file(RunState &run) {
  write_TAP_head(run, run.header[3]);
  write_TAP_bytes(run, run.block, run.prog_size);
}

void close_TAP_files(RunState &run) {
  tap::close_input(run.input);
  std::fclose(run.in);
  run.in = nullptr;
  if (!run.writeproblem && !tap::flush_output(run.output)) note_write_failure(run);
  tap::close_output(run.output);
  if (std::fclose(run.out) != 0) note_write_failure(run);
  run.out = nullptr;
}

void drop_TAP_files(RunState &run) {
  tap::close_input(run.input);
  if (run.in != nullptr) std::fclose(run.in);
  // As closing the C stream would, what is gathered is offered once more;
  // it fails again or goes to a file that is removed.
  if (run.out != nullptr) tap::flush_output(run.output);
  tap::close_output(run.output);
  if (run.out != nullptr) std::fclose(run.out);
  run.in = run.out = nullptr;
}

}  // namespace klimp
