# QX_READ.COM in DOSBox: each case runs the DOS program headless and compares its screen,
# file and status with the Linux build's (tests/dos/dosbox_test.sh). Without dosbox the cases
# are skipped; without the DOS build (no nasm) they are skipped with the build's reason.
set(QX_DOS_CASES usage no-port no-file no-memory esc ctrl-break ctrl-c reception fault-end
  fault-ctrl-c fault-ctrl-break fault-esc no-386 no-387 disk-error lpt-3bc slow-hooks too-slow)
if(QX_DOS_COM)
  # The test build: the same program with a recorded line on its status port.
  add_executable(qx_dos_playback tools/dos_playback.cpp)
  target_link_libraries(qx_dos_playback PRIVATE qx_lines)
  target_include_directories(qx_dos_playback PRIVATE ${QX_ROOM_tools})
  set(QX_DOS_LINE_VCD ${QX_DOS_DIR}/playback.vcd)
  set(QX_DOS_LINE_H ${QX_DOS_DIR}/dos_playback_line.h)
  add_custom_command(OUTPUT ${QX_DOS_LINE_VCD} ${QX_DOS_LINE_H}
    COMMAND qx_dos_playback ${QX_DOS_LINE_VCD} ${QX_DOS_LINE_H}
    DEPENDS qx_dos_playback
    COMMENT "qx_dos_playback: the test build's line" VERBATIM)
  qx_dos_object(qx_play_services dos/services.cpp dos_services_playback DEFINES QX_DOS_PLAYBACK)
  qx_dos_object(qx_play_entry dos/entry.cpp dos_entry_playback DEFINES QX_DOS_PLAYBACK)
  qx_dos_object(qx_play_line dos/playback.cpp dos_playback DEFINES QX_DOS_PLAYBACK
    DEPENDS ${QX_DOS_LINE_H})
  set(QX_PLAY_COM ${QX_DOS_DIR}/QXPLAY.COM)
  qx_dos_program(qx_play_com ${QX_PLAY_COM} ${QX_DOS_MACHINE_OBJECTS} ${qx_play_services}
    ${qx_play_entry} ${qx_play_line} ${QX_DOS_PROGRAM_OBJECTS})
  # The objects it shares with QX_READ.COM are made once, by QX_READ.COM (a make run would
  # otherwise make them for both at the same time).
  add_dependencies(qx_play_com qx_read_com)

  # Test builds whose processor check fails as on an 8086 or 286 (no 386), or on a 386
  # without a 387.
  foreach(missing 386 387)
    qx_dos_object(qx_no${missing}_start dos/start.asm dos_start_no${missing}_asm
      DEFINES QX_CPU_CHECK_FAILS=${missing})
    set(QX_NO${missing}_COM ${QX_DOS_DIR}/QXNO${missing}.COM)
    qx_dos_program(qx_no${missing}_com ${QX_NO${missing}_COM} ${qx_no${missing}_start} ${QX_DOS_QX_TMR}
      ${QX_DOS_CONSOLE} ${QX_DOS_MEMORY} ${QX_DOS_SERVICES} ${QX_DOS_ENTRY} ${QX_DOS_PROGRAM_OBJECTS})
    add_dependencies(qx_no${missing}_com qx_read_com)
  endforeach()

  # The tool that sets DOSBox's machine up for a case and checks it afterwards.
  set(QX_TEST_COM ${QX_DOS_DIR}/QXTEST.COM)
  add_custom_command(OUTPUT ${QX_TEST_COM}
    COMMAND ${QX_NASM} -f bin -w+all -Werror -o ${QX_TEST_COM}
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/dos/qxtest.asm
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/dos/qxtest.asm
    COMMENT "nasm QXTEST.COM" VERBATIM)
  add_custom_target(qx_test_com ALL DEPENDS ${QX_TEST_COM})

  foreach(case ${QX_DOS_CASES})
    add_test(NAME dos.${case} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/dos/dosbox_test.sh
      ${case} ${QX_READ_COM} ${QX_PLAY_COM} ${QX_TEST_COM} $<TARGET_FILE:qx_read> ${QX_DOS_LINE_VCD}
      ${QX_DOS_STACK_RESERVE})
    set_tests_properties(dos.${case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  endforeach()

  # The build's own rules: what must not link or fit, does not.
  string(JOIN " " QX_DOS_CXX_FLAGS_TEXT ${QX_DOS_CXX_FLAGS} ${QX_DOS_PROGRAM_INCLUDES})
  string(JOIN " " QX_DOS_LD_FLAGS_TEXT ${QX_DOS_LD_FLAGS})
  # The samples link with the program's machine and qx_fcvt, which the console's printf calls.
  string(JOIN " " QX_DOS_RULE_OBJECTS_TEXT ${QX_DOS_MACHINE_OBJECTS} ${QX_DOS_SERVICES}
    ${QX_DOS_ENTRY} ${QX_DOS_DIR}/decode_fcvt_cpp.o)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/tests/dos/build_rules.env.in
    ${QX_DOS_DIR}/build_rules.env @ONLY)
  add_test(NAME dos.build-rules COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/dos/build_rules.sh
    ${QX_DOS_DIR}/build_rules.env)
else()
  foreach(case ${QX_DOS_CASES} build-rules)
    add_test(NAME dos.${case} COMMAND sh -c "echo 'QX_READ.COM is not built here: see the CMake message (nasm)'; exit 77")
    set_tests_properties(dos.${case} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
endif()
