// The orientation tag of an EXIF block, the only EXIF field this project
// reads. Pure: parses bytes, never fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace image {

// `tiff` is the TIFF structure of a JPEG APP1 segment, after its
// "Exif\0\0" prefix, `size` bytes. Returns the orientation (1-8) of the
// first image directory, or 1 when there is none or it is malformed.
int exif_orientation(const std::uint8_t *tiff, std::size_t size);

}  // namespace image
