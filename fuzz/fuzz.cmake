# The fuzz targets (fuzz/*_fuzz.cpp), each of them twice: with QX_FUZZ (clang) a libFuzzer
# program, <name>_fuzz; with the tests a program that runs the target once on each input of
# its seed corpus (fuzz/corpus/<name>/), which ctest runs in every build.
set(QX_FUZZ_TARGETS vcd_reader settings program key_table)
# The session reader's target writes sessions of its own with libzip.
if(SIGROK_FOUND)
  list(APPEND QX_FUZZ_TARGETS sr_reader)
endif()
if(QX_FUZZ)
  # The PC and the program poll the line a million times an emulated second; tracing each of
  # their comparisons for the fuzzer would take most of a run's time. Their edges are still
  # covered; the readers and parsers keep the tracing that guides the fuzzer through keywords.
  target_compile_options(qx_pc PRIVATE -fno-sanitize-coverage=trace-cmp)
  target_compile_options(qx_program PRIVATE -fno-sanitize-coverage=trace-cmp)
endif()
foreach(name ${QX_FUZZ_TARGETS})
  if(QX_FUZZ)
    add_executable(${name}_fuzz fuzz/${name}_fuzz.cpp)
    target_link_libraries(${name}_fuzz PRIVATE qx_app qx_lines)
    target_include_directories(${name}_fuzz PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    if(name STREQUAL "sr_reader")
      target_link_libraries(${name}_fuzz PRIVATE PkgConfig::SIGROK)
    endif()
  endif()
  if(QX_TESTS)
    add_executable(${name}_corpus fuzz/${name}_fuzz.cpp fuzz/corpus_replay.cpp)
    target_link_libraries(${name}_corpus PRIVATE qx_app qx_lines)
    target_include_directories(${name}_corpus PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    if(name STREQUAL "sr_reader")
      target_link_libraries(${name}_corpus PRIVATE PkgConfig::SIGROK)
    endif()
    add_test(NAME fuzz.corpus.${name}
      COMMAND ${name}_corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
endforeach()
