// The record klimp-pic writes for each screen: plain, #A000-#BF3F, type
// $80, no auto-run, for klimp to compress. The web page writes the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hires/layout.h"
#include "tap/records.h"

namespace pic {

// The whole record, lead-in included, of `screen` (PICTURE_BYTES bytes)
// named `name`.
inline std::vector<std::uint8_t> screen_record(const std::string &name, const std::vector<std::uint8_t> &screen) {
  std::uint8_t header[tap::HEADER_SIZE];
  tap::make_header(header, hires::PICTURE_FIRST, hires::PICTURE_LAST, 0x80, 0);
  return tap::record_bytes(header, name, screen);
}

}  // namespace pic
