# The web preset's toolchain: emscripten's own CMake platform file, found
# through em-config wherever emscripten is installed.
find_program(KLIMP_EM_CONFIG em-config REQUIRED)
execute_process(COMMAND ${KLIMP_EM_CONFIG} EMSCRIPTEN_ROOT OUTPUT_VARIABLE klimp_emscripten_root
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE klimp_em_config_status)
if(NOT klimp_em_config_status EQUAL 0 OR NOT EXISTS "${klimp_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
  message(FATAL_ERROR "emscripten not found (bash tools/install-deps.sh installs it)")
endif()
include("${klimp_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
