# The fuzz targets, read from fuzz/targets.sh, the one list of them (the
# scripts that run them source it): KAL_FUZZ_TARGETS for fuzz/ (the libFuzzer
# builds) and tests/fault/ (their replay under CTest).
file(STRINGS ${PROJECT_SOURCE_DIR}/fuzz/targets.sh _kal_fuzz_line REGEX "^kal_fuzz_targets=\"[a-z_ ]+\"$")
string(REGEX REPLACE "^kal_fuzz_targets=\"([a-z_ ]+)\"$" "\\1" _kal_fuzz_names "${_kal_fuzz_line}")
separate_arguments(KAL_FUZZ_TARGETS UNIX_COMMAND "${_kal_fuzz_names}")
if(NOT KAL_FUZZ_TARGETS)
  message(FATAL_ERROR "fuzz/targets.sh names no fuzz targets")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/targets.sh)

# The cores (cores/) that a target tests besides the library: the lint's
# model of the import, the card comparison and merge, the language server.
function(kal_fuzz_link_cores target name)
  if(name STREQUAL "lint" OR name STREQUAL "diff")
    target_link_libraries(${target} PRIVATE kal_cores)
  elseif(name STREQUAL "lsp")
    target_link_libraries(${target} PRIVATE kal_lsp kal_json)
  endif()
endfunction()
