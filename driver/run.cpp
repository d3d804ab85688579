#include "driver/run.h"

#include "driver/cli.h"
#include "driver/exit_status.h"
#include "driver/messages.h"
#include "driver/state.h"
#include "driver/screen_path.h"
#include "guard/output_guard.h"
#include "tap/tap.h"

namespace klimp {

namespace {

void pass_on_record() {
  if (userkeeptapfiles) {
    copy_TAP_file();
    ++count_copied;
    print(HIRES == 0 ? copied_line(prognum, name, start, end) : copied_early_end_line(prognum, name, end));
    return;
  }
  ++count_skipped;
  print(HIRES == 0 ? skipped_line(prognum, name, start, end) : skipped_early_end_line(prognum, name, end));
}

// A half-written output would pass for a good tape image: it goes, unless
// it is something else than a regular file (a device must survive).
int write_failed() {
  print_write_error(out_name, write_errno);
  drop_TAP_files();
  guard::remove_output();
  return exit_status::stopped;
}

}  // namespace

void test_HIRES() { HIRES = hires::record_class(start, end); }

int main(int argc, char **argv) {
  if (init(argc, argv) != 0) {
    print_stop();
    return exit_status::stopped;
  }
  return convert();
}

int convert() {
  prepare_loader();
  open_TAP_streams();
  while (!tap::at_end(input)) {
    if (search_TAP_record() == 0) break;
    read_TAP_record();
    test_HIRES();
    if (HIRES == 1)
      convert_screen();
    else
      pass_on_record();
    if (writeproblem) return write_failed();
  }
  close_TAP_files();
  if (writeproblem) return write_failed();
  guard::release_output();
  print(summary_line(prognum, count_compressed, count_copied, count_skipped, userrelocate));
  return exit_status::run_done;
}

}  // namespace klimp
