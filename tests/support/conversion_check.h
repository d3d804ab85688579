// Runs whole conversions in-process and in memory and checks their output
// against the input, independently of the converter's own code: the input
// is read again by a reader of its own, whether each screen saves room is
// worked out by an encoder-free size oracle of its own, every compressed
// screen record is decoded the way the Oric decodes it, with the parameters
// taken from the record's own routine bytes, and every copied record is
// compared byte for byte.
//
// Used by the fuzz target and by the ordinary tests (on the fixtures that
// the fuzzer found).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace convcheck {

using Bytes = std::vector<std::uint8_t>;

// One record of the input, as the converter's reader must see it.
struct InputRecord {
  std::uint8_t header[9] = {};
  std::string name;  // at most 39 bytes
  Bytes data;        // the bytes actually read
  int start = 0;
  int end = 0;
  int wanted = 0;  // end - start + 1
  int cls = 0;     // 1 screen, 0 no screen, -1 ends before the picture does
};

// Splits `input` into records the way a byte-at-a-time reader does: lead-in
// search, name up to its 0, data block cut short by the end of the input.
std::vector<InputRecord> read_records(const Bytes &input);

// What one conversion gave.
struct Conversion {
  std::string failure;                  // empty when every check passed
  int status = -1;                      // exit status of klimp::main
  std::string messages;                 // standard output of the run
  Bytes output;                         // the output file's bytes
  std::vector<int> compressed_records;  // input record index of each compressed output record
  std::vector<Bytes> compressed_bytes;  // the compressed output records' bodies, in order
};

// Runs klimp's conversion on `input` in this process, in memory
// (convert_streams, a fresh run; files in memory, none on disk), with `option` ("" for none,
// "-k", "-rXX"), and checks exit status, output framing, every record of
// the output against the input, and the summary line's counts. Every
// screen must come out compressed exactly when the checker's own size
// oracle says it saves room, into the number of bytes the oracle gives.
Conversion convert_and_check(const Bytes &input, const std::string &option);

// The checks of convert_and_check() on a conversion that has already run:
// its exit status, output bytes and standard output.
Conversion check_output(const Bytes &input, const std::string &option, int status, const Bytes &output,
                        const std::string &messages);

// The three runs the fuzzer makes of one input: no option, -k, and a
// zero-page base taken from the input. Also checks that they agree on which
// screens were compressed, and into which bytes. Returns the first
// failure, or empty.
std::string check_all_runs(const Bytes &input);

// The zero-page base check_all_runs() uses for `input`: 1 to 252.
int base_for(const Bytes &input);

}  // namespace convcheck
