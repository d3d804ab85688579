# Installs the build into a fresh prefix and checks what a user gets there:
#   cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION_TEXT=... -DVERSION_DATE=... -P install_check.cmake
# VERSION_TEXT and VERSION_DATE are the project's own values (CMakeLists.txt).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${log}")
endif()

foreach(f bin/klimp share/man/man1/klimp.1)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "${f} is not installed:\n${log}")
  endif()
endforeach()

# The installed program runs from there: without arguments, the help text
# and exit status 1.
execute_process(COMMAND "${PREFIX}/bin/klimp" RESULT_VARIABLE status OUTPUT_VARIABLE out)
string(LENGTH "${out}" out_length)
set(version_line "(${VERSION_TEXT} - ${VERSION_DATE})\n")
string(LENGTH "${version_line}" line_length)
set(tail "")
if(out_length GREATER_EQUAL line_length)
  math(EXPR from "${out_length} - ${line_length}")
  string(SUBSTRING "${out}" ${from} -1 tail)
endif()
if(NOT status EQUAL 1 OR NOT out MATCHES "Usage: KLIMP \\[-rxx\\]" OR NOT tail STREQUAL version_line)
  message(FATAL_ERROR "installed klimp without arguments: status ${status}, output:\n${out}")
endif()

# The man page names the program, its options and its exit status.
file(READ "${PREFIX}/share/man/man1/klimp.1" page)
foreach(part "^\\.TH KLIMP 1" "\\.SH OPTIONS" "\\.SH MESSAGES" "\\.SH EXIT STATUS" "\\.SH EXAMPLES" "B \\\\-k" "BI \\\\-r XX")
  if(NOT page MATCHES "${part}")
    message(FATAL_ERROR "klimp.1 lacks ${part}")
  endif()
endforeach()
string(FIND "${page}" "(${VERSION_TEXT} \\- ${VERSION_DATE})" at)
string(REGEX MATCH "^[^\n]*" th "${page}")
string(FIND "${th}" "\"klimp ${VERSION_TEXT}\"" th_at)
if(at EQUAL -1 OR th_at EQUAL -1)
  message(FATAL_ERROR "klimp.1 does not name version ${VERSION_TEXT} - ${VERSION_DATE} in its header and error lines")
endif()
file(REMOVE_RECURSE "${PREFIX}")
