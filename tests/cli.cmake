# Command-line smoke tests of the built program.
foreach(case usage handset cp866-console no-port bad-setting vcd-malformed)
  add_test(NAME cli.${case} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh $<TARGET_FILE:qx_read> ${case})
endforeach()

# The program's own files also build freestanding for real-mode DOS.
add_test(NAME freestanding.dos16 COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/freestanding_check.sh)
