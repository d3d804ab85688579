#include "driver/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/state.h"
#include "guard/output_guard.h"

namespace klimp {

namespace {

const char *const help_lines[] = {
    "\nUsage: KLIMP [-rxx] <input.TAP file> <output.TAP file>\n",
    "Produces self-extracting RLE compressed HIRES TAP file from any HIRES picture",
    "from the input file. Set the Oric in HIRES to load back the compressed files.",
    "Will work with ROM 1.1 from tape or disk, and ROM 1.0 from disk (not tape",
    "because of the bug displaying 'Loading' in the middle of HIRES screen).\n",
    "Options: -rXX 'relocate': you can choose the exact page 0 location for KLIMP",
    "              working variables (4 bytes). Must be in hexadecimal, for instance",
    "              '-r9F', '-r01', ... Default uses '-r00' (so #00-#03).\n",
    "         -k   keep all files from input TAP file into output TAP file.",
    "Notes:",
    " - input file start address must be somewhere in the HIRES area (#9FFF-#BF3F)",
    " - input file end address must be between #BF3F included (end of Hires picture)",
    "    and #BFDF included (end of bottom TEXT lines)",
    " - KLIMP will keep the bottom text lines if they exist, but won't compress them",
    " - KLIMP will keep the loading name of the input file",
    " - KLIMP will search for all HIRES pictures in a TAP file, skipping programs",
    " - << KLIMP will not compress if final size is bigger than original size >>",
    " - output file will only hold compressed screens, unless '-k' is used",
};

int relocation_rejected(RunState &run) {
  std::printf("Example: -r05 relocates KLIMP variables in $05 (in page 0).\n");
  std::printf("              (default page 0 use is $00).\n");
  run.fileproblem = 1;
  return 1;
}

int feed_relocation(RunState &run, const char *arg) {
  if (std::strlen(arg) < 3) {
    std::printf("Bad relocation parameter: %s.\n", arg);
    return relocation_rejected(run);
  }
  // Judged as the long the parse gives, so that a huge value is not cut down
  // to an accepted one by a narrower type.
  long value = std::strtol(arg + 2, nullptr, 16);
  if (value < 1 || value > 252) {
    std::printf("Bad relocation parameter: %s\n", arg);
    return relocation_rejected(run);
  }
  run.userrelocate = static_cast<int>(value);
  return 0;
}

// The output path names the input file itself (./x for x, a link, letter
// case on a case-insensitive file system): creating it would truncate the
// input before it is read.
bool output_is_input(const RunState &run) {
  struct stat out_stat;
  struct stat in_stat;
  if (stat(run.out_name, &out_stat) != 0) return false;
  if (fstat(fileno(run.in), &in_stat) != 0) return false;
  return out_stat.st_dev == in_stat.st_dev && out_stat.st_ino == in_stat.st_ino;
}

int same_file_refused(RunState &run) {
  std::printf("ERROR: Destination file must be different from input file ! (%s)\n\n", run.in_name);
  run.fileproblem = 1;
  return 1;
}

// The messages go to the file with this status (/dev/stdout, or the name
// standard output is redirected to): the tape bytes would mix with them.
// Judged by identity alone, so a terminal or a pipe as standard output
// stops nothing unless the output names that very terminal or pipe.
bool is_stdout(const struct stat &st) {
  struct stat out_stat;
  return fstat(STDOUT_FILENO, &out_stat) == 0 && out_stat.st_dev == st.st_dev && out_stat.st_ino == st.st_ino;
}

bool output_name_is_stdout(const RunState &run) {
  struct stat st;
  return stat(run.out_name, &st) == 0 && is_stdout(st);
}

int stdout_refused(RunState &run) {
  std::printf("ERROR: Destination file must be different from standard output ! (%s)\n\n", run.out_name);
  run.fileproblem = 1;
  return 1;
}

// Checked again once created: with standard output closed when the
// program started, the output itself opens as it. Such an output is the
// run's own, empty, and goes; any other stays the file it was.
int created_output_is_stdout(RunState &run) {
  struct stat st;
  if (fstat(fileno(run.out), &st) != 0 || !is_stdout(st)) return 0;
  const bool took_stdout = fileno(run.out) == STDOUT_FILENO;
  std::fclose(run.out);
  run.out = nullptr;
  if (took_stdout) guard::remove_output();
  else guard::release_output();
  return stdout_refused(run);
}

// A directory opens as a stream on some systems but never reads. The
// status alone tells: reading a byte to find out would wait on a named
// pipe, before the output is even created.
bool input_readable(const RunState &run) {
  struct stat in_stat;
  return fstat(fileno(run.in), &in_stat) == 0 && !S_ISDIR(in_stat.st_mode);
}

int open_input(RunState &run) {
  run.in = std::fopen(run.in_name, "rb");
  if (run.in != nullptr && !input_readable(run)) {
    std::fclose(run.in);
    run.in = nullptr;
  }
  if (run.in == nullptr) {
    std::printf("Cannot open %s file (does not exit, or in use)\n\n", run.in_name);
    run.fileproblem = 1;
    return 1;
  }
  return 0;
}

int open_output(RunState &run) {
  run.out = guard::create_output(run.out_name);
  if (run.out == nullptr) {
    std::printf("Cannot create %s file (currently in use?)\n\n", run.out_name);
    run.fileproblem = 1;
    return 1;
  }
  return 0;
}

}  // namespace

int feed_parameters(RunState &run, const char *arg) {
  switch (arg[1]) {
    case 'k':
    case 'K':
      run.userkeeptapfiles = 1;
      return 0;
    case 'r':
    case 'R':
      return feed_relocation(run, arg);
    default:
      std::printf("Bad parameter: %s\n", arg);
      std::printf("Usage: [-rxx] <input.TAP file> <output.TAP file>\n");
      std::printf("(run the program without parameters for help)\n");
      return 1;
  }
}

int init(RunState &run, int argc, char **argv) {
  if (argc <= 2) return 1;
  if (argv[1][0] == '-' && feed_parameters(run, argv[1]) != 0) return 1;
  run.in_name = argv[argc - 2];
  run.out_name = argv[argc - 1];
  if (std::strcmp(run.in_name, run.out_name) == 0) return same_file_refused(run);
  if (open_input(run) != 0) return 1;
  if (output_is_input(run)) return same_file_refused(run);
  if (output_name_is_stdout(run)) return stdout_refused(run);
  if (open_output(run) != 0) return 1;
  return created_output_is_stdout(run);
}

void print_stop(const RunState &run) {
  if (!run.fileproblem)
    for (const char *line : help_lines) std::printf("%s\n", line);
  std::printf("(%s - %s)\n", version_num, version_date);
}

}  // namespace klimp
