// Where a HIRES screen lies in the Oric's memory, and which tape records
// hold one. Header only: the converter uses it with the standard library
// alone.
#pragma once

namespace hires {

inline constexpr int AREA_FIRST = 0x9FFF;     // lowest start of a screen record
inline constexpr int PICTURE_FIRST = 0xA000;  // first byte of the 200 picture lines
inline constexpr int PICTURE_LAST = 0xBF3F;   // last byte of the picture
inline constexpr int SPARE_FIRST = 0xBF40;    // the spare line between picture and text
inline constexpr int SPARE_LAST = 0xBF67;
inline constexpr int TEXT_FIRST = 0xBF68;     // the three bottom text lines
inline constexpr int TEXT_LAST = 0xBFDF;

inline constexpr int BYTES_PER_LINE = 40;
inline constexpr int PICTURE_LINES = 200;
inline constexpr int PICTURE_BYTES = BYTES_PER_LINE * PICTURE_LINES;  // 8000
inline constexpr int TEXT_ROWS = 3;

// The class of a tape record by its start and end address (end included):
// a screen starts anywhere in the HIRES area and ends anywhere from the
// end of the picture to the end of the text lines; a record that starts
// there but ends before the picture does is a class of its own (its start
// is not bounded from above).
inline constexpr int NOT_A_SCREEN = 0;
inline constexpr int SCREEN = 1;
inline constexpr int ENDS_TOO_EARLY = -1;

constexpr int record_class(int start, int end) {
  if (start >= AREA_FIRST && end <= PICTURE_LAST - 1) return ENDS_TOO_EARLY;
  if (start >= AREA_FIRST && start <= PICTURE_LAST && end >= PICTURE_LAST && end <= TEXT_LAST) return SCREEN;
  return NOT_A_SCREEN;
}

}  // namespace hires
