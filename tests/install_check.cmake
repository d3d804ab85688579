# Installs the build into a fresh prefix and checks what a user gets there:
#   cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION_TEXT=... -DVERSION_DATE=... -P install_check.cmake
# VERSION_TEXT and VERSION_DATE are the project's own values (CMakeLists.txt).
cmake_minimum_required(VERSION 3.25)

# Every installed program, one entry each: its name, the exit status of its
# help text, and the arguments that print it (none for klimp).
set(programs
  "klimp 1"
  "klimp-view 0 --help"
  "klimp-wav 0 --help"
  "klimp-pic 0 --help"
  "klimp-pack 0 --help"
)

foreach(v BUILD_DIR PREFIX VERSION_TEXT VERSION_DATE)
  if("${${v}}" STREQUAL "")
    message(FATAL_ERROR "install_check.cmake needs -D${v}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${log}")
endif()
set(bin "${PREFIX}/bin")
set(man1 "${PREFIX}/share/man/man1")

# TEXT holds WHAT literally (no pattern).
function(require_text text what where)
  string(FIND "${text}" "${what}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${where} lacks \"${what}\":\n${text}")
  endif()
endfunction()

# The part of a man page from ".SH SECTION" to the next section.
function(man_section page section out)
  set(${out} "" PARENT_SCOPE)
  string(FIND "${page}" "\n.SH ${section}\n" at)
  if(at EQUAL -1)
    return()
  endif()
  string(SUBSTRING "${page}" ${at} -1 rest)
  string(LENGTH "\n.SH ${section}\n" skip)
  string(SUBSTRING "${rest}" ${skip} -1 rest)
  string(FIND "${rest}" "\n.SH " end)
  if(NOT end EQUAL -1)
    string(SUBSTRING "${rest}" 0 ${end} rest)
  endif()
  set(${out} "${rest}" PARENT_SCOPE)
endfunction()

# The options a man page lists: every dash word of its SYNOPSIS and of the
# tag lines (after .TP or .TQ) of its OPTIONS, unescaped ("\-\-png" is --png).
function(man_options page out)
  man_section("${page}" "SYNOPSIS" synopsis)
  man_section("${page}" "OPTIONS" options)
  string(REGEX MATCHALL "\\.T[PQ]\n[^\n]*" tags "${options}")
  string(REGEX MATCHALL "(\\\\-)+[A-Za-z0-9]([A-Za-z0-9]|\\\\-)*" words "${synopsis} ${tags}")
  set(found "")
  foreach(w IN LISTS words)
    string(REPLACE "\\-" "-" w "${w}")
    list(APPEND found "${w}")
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(names "")
foreach(entry IN LISTS programs)
  string(REPLACE " " ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 help_status)
  set(help_args "")
  list(LENGTH entry fields)
  if(fields GREATER 2)
    list(SUBLIST entry 2 -1 help_args)
  endif()
  list(APPEND names "${name}")

  if(NOT EXISTS "${bin}/${name}" OR IS_DIRECTORY "${bin}/${name}")
    message(FATAL_ERROR "bin/${name} is not installed:\n${log}")
  endif()
  if(NOT EXISTS "${man1}/${name}.1")
    message(FATAL_ERROR "share/man/man1/${name}.1 is not installed:\n${log}")
  endif()

  # The page: its header names the program and the project version, it has
  # the sections a reader looks for, and every version field was filled in.
  file(READ "${man1}/${name}.1" page)
  string(TOUPPER "${name}" title)
  if(NOT page MATCHES "^\\.TH ${title} 1 ")
    message(FATAL_ERROR "${name}.1 does not begin with .TH ${title} 1")
  endif()
  string(REGEX MATCH "^[^\n]*" th "${page}")
  require_text("${th}" "\"klimp ${VERSION_TEXT}\"" "the header line of ${name}.1")
  foreach(section NAME SYNOPSIS "EXIT STATUS")
    require_text("${page}" "\n.SH ${section}\n" "${name}.1")
  endforeach()
  if(page MATCHES "@[A-Z_]+@")
    message(FATAL_ERROR "${name}.1 holds an unfilled ${CMAKE_MATCH_0}")
  endif()

  # The help text runs from the installed place and names every option the
  # page lists.
  execute_process(COMMAND "${bin}/${name}" ${help_args} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL help_status OR NOT out MATCHES "Usage: ")
    message(FATAL_ERROR "installed ${name} ${help_args}: status ${status} (expected ${help_status}), output:\n${out}")
  endif()
  man_options("${page}" options)
  man_section("${page}" "OPTIONS" options_section)
  if(NOT options_section STREQUAL "" AND options STREQUAL "")
    message(FATAL_ERROR "${name}.1 has an OPTIONS section that lists no option")
  endif()
  foreach(option IN LISTS options)
    require_text("${out}" "${option}" "the help text of ${name} ${help_args} (${name}.1 lists it)")
  endforeach()
endforeach()

# Nothing is installed that the list above does not check.
file(GLOB installed RELATIVE "${bin}" "${bin}/*")
foreach(f IN LISTS installed)
  if(NOT f IN_LIST names)
    message(FATAL_ERROR "bin/${f} is installed but not checked: add it to the programs of install_check.cmake")
  endif()
endforeach()
file(GLOB installed RELATIVE "${man1}" "${man1}/*")
foreach(f IN LISTS installed)
  string(REGEX REPLACE "\\.1$" "" program "${f}")
  if(NOT program IN_LIST names)
    message(FATAL_ERROR "share/man/man1/${f} belongs to no installed program")
  endif()
endforeach()

# klimp: the help text and its version line, from the project's values.
execute_process(COMMAND "${bin}/klimp" RESULT_VARIABLE status OUTPUT_VARIABLE out)
string(LENGTH "${out}" out_length)
set(version_line "(${VERSION_TEXT} - ${VERSION_DATE})\n")
string(LENGTH "${version_line}" line_length)
set(tail "")
if(out_length GREATER_EQUAL line_length)
  math(EXPR from "${out_length} - ${line_length}")
  string(SUBSTRING "${out}" ${from} -1 tail)
endif()
if(NOT status EQUAL 1 OR NOT out MATCHES "Usage: KLIMP \\[-rxx\\]" OR NOT tail STREQUAL version_line)
  message(FATAL_ERROR "installed klimp without arguments: status ${status}, expected to end with ${version_line}output:\n${out}")
endif()

# klimp.1 names its options, every message, its exit status and the version
# line that follows an error.
file(READ "${man1}/klimp.1" page)
foreach(part "^\\.TH KLIMP 1" "\\.SH OPTIONS" "\\.SH MESSAGES" "\\.SH EXIT STATUS" "\\.SH EXAMPLES" "B \\\\-k" "BI \\\\-r XX")
  if(NOT page MATCHES "${part}")
    message(FATAL_ERROR "klimp.1 lacks ${part}")
  endif()
endforeach()
require_text("${page}" "(${VERSION_TEXT} \\- ${VERSION_DATE})" "klimp.1")

# klimp-wav.1 says how to load on an Oric and how to recover a cassette,
# and lists every option its help text names.
file(READ "${man1}/klimp-wav.1" page)
foreach(section MESSAGES EXAMPLES "LOADING ON AN ORIC" "RECOVERING A CASSETTE")
  require_text("${page}" "\n.SH ${section}\n" "klimp-wav.1")
endforeach()
execute_process(COMMAND "${bin}/klimp-wav" --help OUTPUT_VARIABLE out)
man_options("${page}" options)
string(REGEX MATCHALL "\n  --[a-z-]+" help_options "${out}")
foreach(option IN LISTS help_options)
  string(STRIP "${option}" option)
  if(NOT option IN_LIST options)
    message(FATAL_ERROR "klimp-wav --help names ${option}, klimp-wav.1 does not list it")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
