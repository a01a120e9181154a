# Command-line smoke tests of the built program.
foreach(case usage handset cp866-console no-port bad-setting vcd-malformed parport-missing
             parport-denied live-errors record-replay skip-switch sr-replay sr-damaged
             sr-record)
  add_test(NAME cli.${case} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh $<TARGET_FILE:qx_read> ${case})
  set_tests_properties(cli.${case} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()

# The live path end to end, in real time: one at a time, nothing else running.
foreach(case rig rig-sigterm rig-terminal)
  add_test(NAME cli.${case} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
    $<TARGET_FILE:qx_read> ${case} $<TARGET_FILE:qx_linegen>)
  set_tests_properties(cli.${case} PROPERTIES RUN_SERIAL TRUE TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# The program's own files also build freestanding for real-mode DOS.
add_test(NAME freestanding.dos16 COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/freestanding_check.sh)

# Every C++ file is formatted as .clang-format says.
find_program(QX_CLANG_FORMAT clang-format)
if(QX_CLANG_FORMAT)
  add_test(NAME format.clang-format
    COMMAND bash -c "git ls-files '*.cpp' '*.h' | xargs '${QX_CLANG_FORMAT}' --dry-run --Werror"
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endif()
