# Command-line smoke tests of the built program.
foreach(case usage handset cp866-console no-port bad-setting vcd-malformed vcd-tools vcd-notices
             vcd-record-fine vcd-hostile parport-missing parport-denied live-errors record-replay
             skip-switch sr-replay sr-damaged sr-record sigrok-errors broken-pipe
             closed-descriptors fifo-stall file-errors cyrillic-name same-file)
  add_test(NAME cli.${case} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh $<TARGET_FILE:qx_read> ${case})
  set_tests_properties(cli.${case} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()

# --help, --version and the command lines around them; the tools' help and usage errors.
add_test(NAME cli.help COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh $<TARGET_FILE:qx_read> help)
add_test(NAME cli.version COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> version ${PROJECT_VERSION})
add_test(NAME cli.help-not-alone COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> help-not-alone)
add_test(NAME cli.tools COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> tools $<TARGET_FILE:qx_linegen> $<TARGET_FILE:qx_gen_recording>)

# The manual pages render cleanly (groff and man-db).
add_test(NAME man.render COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> man-pages)
set_tests_properties(man.render PROPERTIES SKIP_RETURN_CODE 77)

# cmake --install into a prefix of the test's own, and the Debian package built beside.
add_test(NAME install.prefix COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> install ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND} $<TARGET_EXISTS:qx_read_com>)
add_test(NAME install.package COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> package ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND} ${PROJECT_VERSION})
set_tests_properties(install.package PROPERTIES SKIP_RETURN_CODE 77)

# The live path end to end, in real time: one at a time, nothing else running.
foreach(case rig rig-load rig-sigterm rig-stall rig-terminal rig-kill)
  add_test(NAME cli.${case} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
    $<TARGET_FILE:qx_read> ${case} $<TARGET_FILE:qx_linegen>)
  set_tests_properties(cli.${case} PROPERTIES RUN_SERIAL TRUE TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# A logic analyzer live, libsigrok's demo driver, against its recordings' replays.
add_test(NAME cli.sigrok-demo COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> sigrok-demo)
set_tests_properties(cli.sigrok-demo PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# Every C++ file is formatted as .clang-format says.
find_program(QX_CLANG_FORMAT clang-format)
if(QX_CLANG_FORMAT)
  add_test(NAME format.clang-format
    COMMAND bash -c "git ls-files '*.cpp' '*.h' | xargs '${QX_CLANG_FORMAT}' --dry-run --Werror"
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endif()

# The rooms include only what they may.
add_test(NAME layering.includes COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/layering_check.sh)
