// klimp-pic's exit statuses: one home for the README, the man page and the
// tests to agree with.
#pragma once

namespace pic {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FILE = 1;        // an image cannot be read, or an output cannot be written
inline constexpr int EXIT_USAGE = 2;       // a bad command line
inline constexpr int EXIT_TOO_LARGE = 3;   // no screen fits --max-bytes

}  // namespace pic
