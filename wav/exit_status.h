// klimp-wav's exit statuses.
#pragma once

namespace wav {

inline constexpr int EXIT_CLEAN = 0;    // everything written; every record decoded cleanly
inline constexpr int EXIT_DAMAGED = 1;  // --decode: a record was damaged or left out
inline constexpr int EXIT_FAILED = 2;   // bad command line, unreadable or unwritable file, nothing found

}  // namespace wav
