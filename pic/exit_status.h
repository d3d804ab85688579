// klimp-pic's exit statuses, as its man page, its help text and the README
// list them.
#pragma once

namespace pic::exit_status {

inline constexpr int all_well = 0;

// An image that cannot be opened or read, is no PNG or JPEG picture, is
// damaged or too large, or an output that cannot be written (nothing is
// left of it then).
inline constexpr int bad_file = 1;

// A bad command line.
inline constexpr int usage = 2;

// No screen that the search finds fits --max-bytes (nothing is written).
inline constexpr int too_large = 3;

}  // namespace pic::exit_status
