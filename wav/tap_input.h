// TAP files for klimp-wav, through the shared quiet reader and framing
// (tap/records.h): the records as the tape signal carries them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tape/record.h"

namespace wav {

// Calls `each` for every record of `in`, in order, with the record and
// whether its name was longer than tap::NAME_KEPT bytes (it is then cut to
// them, as every tool reads it). Returns an empty text, or why the file
// cannot be played: it does not begin with a lead-in, it holds no record, a
// record is cut short or ends before it starts (an end one below the start
// is an empty block), or a read failed. Records before the fault have been
// handed over by then. When `stop` is given and says so after a record,
// the reading ends there (an empty text).
std::string read_tap(std::FILE *in, const std::function<void(const tape::Record &, bool name_cut)> &each,
                     const std::function<bool()> &stop = {});

// The record in a TAP file: five 0x16, 0x24, header, name (cut to
// tap::NAME_KEPT bytes) and its 0, data.
std::vector<std::uint8_t> tap_bytes(const tape::Record &r);

}  // namespace wav
