#include "driver/run.h"

#include <sys/stat.h>

#include <cerrno>

#include "driver/cli.h"
#include "driver/exit_status.h"
#include "driver/input_fault.h"
#include "driver/messages.h"
#include "driver/screen_path.h"
#include "driver/tap_files.h"
#include "guard/output_guard.h"

namespace klimp {

namespace {

void pass_on_record(RunState &run) {
  if (run.userkeeptapfiles) {
    copy_TAP_file(run);
    ++run.count_copied;
    print(run.HIRES == 0 ? copied_line(run.prognum, run.name, run.start, run.end)
                         : copied_early_end_line(run.prognum, run.name, run.end));
    return;
  }
  ++run.count_skipped;
  print(run.HIRES == 0 ? skipped_line(run.prognum, run.name, run.start, run.end)
                       : skipped_early_end_line(run.prognum, run.name, run.end));
}

// A half-written output would pass for a good tape image: it goes, unless
// it is something else than a regular file (a device must survive).
int write_failed(RunState &run) {
  print_write_error(run.out_name, run.write_errno);
  drop_TAP_files(run);
  guard::remove_output();
  return exit_status::stopped;
}

// A mapped page of the input could not be read: the records past it are
// not there to read, and the output would pass for a whole conversion.
// Mostly the file shrank while it was read; a file still as long as when
// it was mapped had a read error instead.
int input_failed(RunState &run) {
  struct stat st;
  if (fstat(fileno(run.in), &st) == 0 && st.st_size >= run.input.file_size)
    print_read_error(run.in_name, EIO);
  else
    print_input_changed(run.in_name);
  drop_TAP_files(run);
  guard::remove_output();
  return exit_status::stopped;
}

void convert_records(RunState &run) {
  while (!tap::at_end(run.input)) {
    if (search_TAP_record(run) == 0) break;
    read_TAP_record(run);
    test_HIRES(run);
    if (run.HIRES == 1)
      convert_screen(run);
    else
      pass_on_record(run);
    if (run.writeproblem) return;
  }
}

}  // namespace

void test_HIRES(RunState &run) { run.HIRES = hires::record_class(run.start, run.end); }

int main(int argc, char **argv) {
  RunState run;
  if (init(run, argc, argv) != 0) {
    print_stop(run);
    return exit_status::stopped;
  }
  return convert(run);
}

int convert(RunState &run) {
  prepare_loader(run);
  open_TAP_streams(run);
  sigjmp_buf changed;
  if (sigsetjmp(changed, 1) != 0) {
    unwatch_input();
    return input_failed(run);
  }
  watch_input(run, &changed);
  convert_records(run);
  unwatch_input();
  if (run.writeproblem) return write_failed(run);
  close_TAP_files(run);
  if (run.writeproblem) return write_failed(run);
  guard::release_output();
  print(summary_line(run.prognum, run.count_compressed, run.count_copied, run.count_skipped, run.userrelocate));
  return exit_status::run_done;
}

int convert_streams(std::FILE *in, std::FILE *out, const char *in_name, const char *out_name,
                    const char *option) {
  RunState run;
  run.in = in;
  run.out = out;
  run.in_name = in_name;
  run.out_name = out_name;
  if (option != nullptr && option[0] != '\0' && feed_parameters(run, option) != 0) {
    drop_TAP_files(run);
    return exit_status::stopped;
  }
  return convert(run);
}

}  // namespace klimp
