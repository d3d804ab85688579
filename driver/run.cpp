#include "driver/run.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/cli.h"
#include "driver/exit_status.h"
#include "driver/output_guard.h"
#include "driver/state.h"
#include "driver/screen_path.h"
#include "tap/tap.h"

namespace klimp {

namespace {

void pass_on_record() {
  char shown_buffer[tap::NAME_KEPT + 1];
  const char *shown = tap::printable_name(name, shown_buffer);
  if (userkeeptapfiles) {
    copy_TAP_file();
    ++count_copied;
    if (HIRES == 0)
      std::printf("--- Copying file %i \"%s\", not a HIRES screen (#%04X-#%04X) ---\n", prognum, shown, start,
                  end);
    else
      std::printf("--- Copying file %i \"%s\", end address (#%04X) not >= #BF3F ---\n", prognum, shown, end);
    return;
  }
  ++count_skipped;
  if (HIRES == 0)
    std::printf("-!- Skipping file %i \"%s\", not a HIRES screen (#%04X-#%04X) -!-\n", prognum, shown, start,
                end);
  else
    std::printf("-!- Skipping file %i \"%s\", end address (#%04X) not >= #BF3F -!-\n", prognum, shown, end);
}

// A half-written output would pass for a good tape image: it goes, unless
// it is something else than a regular file (a device must survive).
int write_failed() {
  std::printf("ERROR: Cannot write %s file (%s)\n\n", out_name, std::strerror(write_errno));
  drop_TAP_files();
  remove_output();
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
  release_output();
  std::printf("* Done: %i file(s) read, %i compressed, %i copied, %i skipped; page 0 use #%04X-#%04X.\n", prognum,
              count_compressed, count_copied, count_skipped, userrelocate, userrelocate + 3);
  return exit_status::run_done;
}

}  // namespace klimp
