# Tests that need python3, where it is missing: one test for each group that says so and is
# skipped, so that ctest lists it rather than leaving it out.
function(qx_needs_python3 name what)
  add_test(NAME ${name} COMMAND sh -c
    "echo 'SKIP: python3 is missing (apt-get install python3): ${what} are not run'; exit 77")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 10)
endfunction()

# The command-line cases that runs and their results say all of: a row each of
# tests/cli/cases.py, each its own test cli.NAME with the row's time limit.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  set(qx_cli_rows ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/run_cases.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qx_cli_rows}
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/cases.py ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/checks.py
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/table_cases.py)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${qx_cli_rows} --list
    OUTPUT_VARIABLE qx_rows RESULT_VARIABLE qx_listed ERROR_VARIABLE qx_list_error)
  if(NOT qx_listed EQUAL 0)
    message(FATAL_ERROR "tests/cli/run_cases.py --list: ${qx_list_error}")
  endif()
  string(REPLACE "\n" ";" qx_rows "${qx_rows}")
  foreach(row ${qx_rows})
    string(REPLACE " " ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 timeout)
    add_test(NAME cli.${name} COMMAND ${Python3_EXECUTABLE} ${qx_cli_rows}
      --program qx_read=$<TARGET_FILE:qx_read> --program qx_linegen=$<TARGET_FILE:qx_linegen>
      --program qx_gen_recording=$<TARGET_FILE:qx_gen_recording>
      --program qx_learn=$<TARGET_FILE:qx_learn>
      --program qx_report=${CMAKE_BINARY_DIR}/qx_report --version ${PROJECT_VERSION}
      ${name})
    set_tests_properties(cli.${name} PROPERTIES TIMEOUT ${timeout} SKIP_RETURN_CODE 77)
  endforeach()
else()
  qx_needs_python3(cli.cases "the command-line cases of tests/cli/cases.py")
endif()

# The command-line scenarios (tests/cli/scenarios/) of a recording of a session, of streams.
# (With five descriptors the sanitizers' own checks fail, they need some of their own: that
# case is for the builds without them.)
set(QX_STREAM_SCENARIOS sr-record sr-stop sr-module broken-pipe closed-descriptors fifo-stall
  file-size-limit fifo-wait)
if(NOT QX_SANITIZE)
  list(APPEND QX_STREAM_SCENARIOS few-descriptors)
endif()
foreach(case ${QX_STREAM_SCENARIOS})
  add_test(NAME cli.${case} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh $<TARGET_FILE:qx_read> ${case})
  set_tests_properties(cli.${case} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()

# --help against every variable the program reads, and on a standard output that is full.
add_test(NAME cli.help COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh $<TARGET_FILE:qx_read> help)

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
foreach(case rig rig-load rig-sigterm rig-stall rig-terminal rig-ended rig-cut rig-kill
    rig-kill-sr rig-late-reader rig-kill-text)
  add_test(NAME cli.${case} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
    $<TARGET_FILE:qx_read> ${case} $<TARGET_FILE:qx_linegen>)
  set_tests_properties(cli.${case} PROPERTIES RUN_SERIAL TRUE TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# qx_learn on the live rig's line, in real time: it ends by itself after the last key.
add_test(NAME cli.learn-live COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> learn-live $<TARGET_FILE:qx_linegen> $<TARGET_FILE:qx_learn>)
set_tests_properties(cli.learn-live PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
# qx_learn killed outright on the rig's line: its qx_read does not outlive it.
add_test(NAME cli.learn-killed COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> learn-killed $<TARGET_FILE:qx_linegen> $<TARGET_FILE:qx_learn>)
set_tests_properties(cli.learn-killed PROPERTIES RUN_SERIAL TRUE TIMEOUT 120)

# A replay on a terminal (tmux): its keyboard, its progress bar and what it leaves behind; and
# the waits before reception on a terminal.
add_test(NAME cli.replay-terminal COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> replay-terminal $<TARGET_FILE:qx_gen_recording>)
set_tests_properties(cli.replay-terminal PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
add_test(NAME cli.wait-terminal COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> wait-terminal)
set_tests_properties(cli.wait-terminal PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
# A replay started in the background (&) under tmux: no bar over the shell's prompt.
add_test(NAME cli.replay-background COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> replay-background $<TARGET_FILE:qx_gen_recording>)
set_tests_properties(cli.replay-background PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
add_test(NAME cli.report-background COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> report-background $<TARGET_FILE:qx_gen_recording>
  ${CMAKE_BINARY_DIR}/qx_report)
set_tests_properties(cli.report-background PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# An hour of the rig's line played at 240 times real time, recorded as VCD (soak.hour) and
# as a session (soak.hour-sr): every key comes, and the live text, the source's replay and
# the recording's replay are the same (bench/soak.py plays a day).
if(Python3_Interpreter_FOUND)
  foreach(format vcd sr)
    set(name soak.hour)
    if(format STREQUAL "sr")
      set(name soak.hour-sr)
    endif()
    add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/bench/soak.py
      --build $<TARGET_FILE_DIR:qx_read> --hours 1 --speed 240 --formats ${format} --check)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
else()
  qx_needs_python3(soak.hour "the soaks through the rig")
endif()

# A logic analyzer live, libsigrok's demo driver, against its recordings' replays.
add_test(NAME cli.sigrok-demo COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> sigrok-demo)
set_tests_properties(cli.sigrok-demo PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
add_test(NAME cli.sigrok-stop COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.sh
  $<TARGET_FILE:qx_read> sigrok-stop)
set_tests_properties(cli.sigrok-stop PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# Every C++ file is formatted as .clang-format says.
find_program(QX_CLANG_FORMAT clang-format)
if(QX_CLANG_FORMAT)
  add_test(NAME format.clang-format
    COMMAND bash -c "git ls-files '*.cpp' '*.h' | xargs '${QX_CLANG_FORMAT}' --dry-run --Werror"
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endif()

# The rooms include only what they may.
add_test(NAME layering.includes COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/layering_check.sh
  ${QX_ROOM_RULES})

# QX_EVENTS end to end, read back with Python's json: the stream against the text file, and
# readers that are slow or go away.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  foreach(case keys faults pipeline slow-reader reader-goes-away refused)
    add_test(NAME events.${case} COMMAND ${Python3_EXECUTABLE}
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/events_test.py $<TARGET_FILE:qx_read>
      $<TARGET_FILE:qx_gen_recording> ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures ${case})
    set_tests_properties(events.${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
else()
  qx_needs_python3(events "the tests of the event stream")
endif()

# QX_MQTT against a real mosquitto broker of the test's own: every key and event of a rig run
# in order, a broker stopped or killed in the middle losing nothing, a replay's blocks through a
# broker that stalls at the end, no broker at start, Home Assistant's discovery, TLS with a
# password. The rig's cases run one at a time.
if(Python3_Interpreter_FOUND)
  foreach(case keys broker-stopped broker-killed replay no-broker discovery tls)
    add_test(NAME mqtt.${case} COMMAND ${Python3_EXECUTABLE}
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/mqtt_test.py $<TARGET_FILE:qx_read>
      $<TARGET_FILE:qx_linegen> ${case})
    set_tests_properties(mqtt.${case} PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
  endforeach()
  set_tests_properties(mqtt.keys mqtt.broker-stopped mqtt.broker-killed PROPERTIES RUN_SERIAL TRUE)
endif()

# qx_read as a systemd service: its template unit through systemd-analyze verify, and its
# notifications on a socket the test binds.
if(Python3_Interpreter_FOUND)
  foreach(case unit notify)
    add_test(NAME service.${case} COMMAND ${Python3_EXECUTABLE}
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/service_test.py $<TARGET_FILE:qx_read>
      $<TARGET_FILE:qx_linegen> ${CMAKE_CURRENT_SOURCE_DIR} ${case})
    set_tests_properties(service.${case} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
  endforeach()
  set_tests_properties(service.notify PROPERTIES RUN_SERIAL TRUE)
endif()

# Key tables end to end: qx_learn on the built-in handset and on a made-up one, its refusals,
# the built-in table's file against the built-in table, and the other readers' words.
if(Python3_Interpreter_FOUND)
  foreach(case builtin other refusals builtin-file readers)
    add_test(NAME learn.${case} COMMAND ${Python3_EXECUTABLE}
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/learn_test.py $<TARGET_FILE_DIR:qx_read>
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures ${case})
    set_tests_properties(learn.${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
endif()

# qx_report end to end: the unit of a handset 2 % slow and of a nominal one, groups of unknown
# frames, bad input, recordings on pipes and a page to a FIFO, a live line, the gap report's lines, and the page in headless Chromium
# and in headless Firefox ESR (their screenshots left in Testing/report/).
if(Python3_Interpreter_FOUND)
  foreach(case unit groups bad-input streams live killed gap-lines browser firefox)
    set(report_shot screenshot.png)
    if(case STREQUAL "firefox")
      set(report_shot screenshot-firefox.png)
    endif()
    add_test(NAME report.${case} COMMAND ${Python3_EXECUTABLE}
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/report_test.py ${CMAKE_BINARY_DIR}
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures ${case}
      ${CMAKE_BINARY_DIR}/Testing/report/${report_shot})
    set_tests_properties(report.${case} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
  endforeach()
  # A browser's start, load and close are bounded at some 80 s a page, and each case opens two.
  set_tests_properties(report.browser report.firefox PROPERTIES TIMEOUT 240)
  # In real time on the rig's line: alone, as the rig's cases.
  set_tests_properties(report.live report.killed PROPERTIES RUN_SERIAL TRUE)
else()
  qx_needs_python3(report "the tests of qx_report")
endif()

# Short of memory: each allocation of a few runs made to fail in turn, and a backlog of events
# that cannot grow, through a preload that fails glibc's allocations where it is told (not
# under the sanitizers, whose allocator the preload would meet).
if(Python3_Interpreter_FOUND AND NOT QX_SANITIZE)
  add_library(qx_failing_alloc MODULE tests/support/failing_alloc.cpp)
  target_link_libraries(qx_failing_alloc PRIVATE ${CMAKE_DL_LIBS})
  foreach(case replay session handset backlog)
    add_test(NAME memory.${case} COMMAND ${Python3_EXECUTABLE}
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/memory_test.py $<TARGET_FILE:qx_read>
      $<TARGET_FILE:qx_gen_recording> $<TARGET_FILE:qx_failing_alloc>
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures ${case})
    set_tests_properties(memory.${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
endif()

# The sigrok decoder qx through sigrok-cli: exactly qx_read's keys on the fixtures' sessions,
# and the same frames on jittered recordings wherever no run is near a window's edge.
if(Python3_Interpreter_FOUND)
  foreach(case fixtures options jitter)
    add_test(NAME decoder.${case} COMMAND ${Python3_EXECUTABLE}
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/decoder_test.py $<TARGET_FILE:qx_read>
      $<TARGET_FILE:qx_gen_recording> ${CMAKE_BINARY_DIR}/decoders
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures ${case})
    set_tests_properties(decoder.${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
else()
  qx_needs_python3(decoder "the tests of the decoder")
endif()
