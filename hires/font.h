// The 6x8 character cells of the bottom text lines, drawn for this viewer.
#pragma once

#include <cstdint>

namespace hires {

// Eight rows of six pixels for character code `code` (bit 7 ignored),
// bit 5 leftmost. Codes below 32 are attributes and have no glyph: blank.
const std::uint8_t *glyph(int code);

}  // namespace hires
