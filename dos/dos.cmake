# QX_READ.COM: the program (decode/, reception/, hw/ as they are, without hw/qx_tmr.cpp) on
# real-mode DOS, with hw/dos.h served by dos/ and QX_TMR in assembly. Built by the normal
# build when nasm and a g++ that compiles 16-bit code are there; without them the build says
# so and goes on without it.
#
# The 16-bit files get flags of their own, never the host build's (no -O3, LTO or
# sanitizers): g++ -m16 code for a 386 with a 387, freestanding, linked by ld with
# dos/qx_read.ld and nothing else (no libgcc: a helper the code would need, such as 64-bit
# division, is an undefined symbol and fails the link).

set(QX_DOS_COM OFF)
find_program(QX_NASM nasm)
find_program(QX_DOS_LD NAMES ld.bfd ld)
find_program(QX_DOS_OBJCOPY NAMES objcopy)
set(QX_DOS_CXX ${CMAKE_CXX_COMPILER})
if(NOT QX_NASM)
  message(STATUS "QX_READ.COM: nasm not found, so the DOS program is not built (apt-get install nasm)")
elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT QX_DOS_LD OR NOT QX_DOS_OBJCOPY)
  message(STATUS "QX_READ.COM: needs g++, GNU ld and objcopy; not built with ${CMAKE_CXX_COMPILER_ID}")
else()
  execute_process(
    COMMAND ${QX_DOS_CXX} -m16 -march=i386 -ffreestanding -x c++ -c /dev/null -o /dev/null
    RESULT_VARIABLE qx_dos_m16 OUTPUT_QUIET ERROR_QUIET)
  if(NOT qx_dos_m16 EQUAL 0)
    message(STATUS "QX_READ.COM: ${QX_DOS_CXX} cannot compile 16-bit code (-m16), so the DOS program is not built (apt-get install g++-multilib)")
  else()
    set(QX_DOS_COM ON)
  endif()
endif()

if(QX_DOS_COM)
  set(QX_DOS_DIR ${CMAKE_CURRENT_BINARY_DIR}/dos)
  file(MAKE_DIRECTORY ${QX_DOS_DIR})
  set(QX_DOS_CXX_FLAGS
    -std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -fno-threadsafe-statics -fno-builtin -Os -fomit-frame-pointer -mpreferred-stack-boundary=2
    -ffunction-sections -fdata-sections
    -fcallgraph-info=su -Wall -Wextra -Werror)
  # Each side sees what it may (cmake/rooms.cmake): the program itself, the machine its own
  # files, the program's interface and the files the build makes.
  set(QX_DOS_PROGRAM_INCLUDES -I${QX_ROOM_program})
  set(QX_DOS_MACHINE_INCLUDES -I${QX_ROOM_dos} -I${QX_DOS_DIR})
  set(QX_DOS_LD_FLAGS
    -m elf_i386 -nostdlib --no-check-sections --gc-sections --orphan-handling=error
    --fatal-warnings -z noexecstack -T ${CMAKE_CURRENT_SOURCE_DIR}/dos/qx_read.ld)
  # Bytes of the stack kept for what runs on it besides the program: the timer handler, the
  # BIOS keyboard and disk interrupts, DOS and resident programs hooked into them.
  set(QX_DOS_STACK_RESERVE 512)

  # qx_dos_object(OUT SOURCE NAME [DEFINES D...] [DEPENDS FILE...]): one 16-bit object in the
  # DOS folder.
  function(qx_dos_object out source name)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEFINES;DEPENDS")
    set(object ${QX_DOS_DIR}/${name}.o)
    set(defines)
    set(includes ${QX_DOS_PROGRAM_INCLUDES})
    if(source MATCHES "^dos/")
      set(includes ${QX_DOS_MACHINE_INCLUDES})
    endif()
    foreach(definition ${arg_DEFINES})
      list(APPEND defines -D${definition})
    endforeach()
    if(source MATCHES "\\.asm$")
      add_custom_command(OUTPUT ${object}
        COMMAND ${QX_NASM} -f elf32 -w+all -Werror ${defines} -o ${object}
                ${CMAKE_CURRENT_SOURCE_DIR}/${source}
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
        COMMENT "nasm ${source}" VERBATIM)
    else()
      add_custom_command(OUTPUT ${object}
        COMMAND ${QX_DOS_CXX} ${QX_DOS_CXX_FLAGS} ${includes} ${defines} -MD -MF ${object}.d
                -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} -o ${object}
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${arg_DEPENDS}
        DEPFILE ${object}.d
        WORKING_DIRECTORY ${QX_DOS_DIR}
        COMMENT "g++ -m16 ${source}" VERBATIM)
    endif()
    set(${out} ${object} PARENT_SCOPE)
  endfunction()

  # qx_dos_program(TARGET FILE OBJECTS...): links the objects into FILE (a .COM), after the
  # stack check on their call graphs.
  function(qx_dos_program target file)
    set(elf ${QX_DOS_DIR}/${target}.elf)
    set(graphs)
    foreach(object ${ARGN})
      string(REGEX REPLACE "\\.o$" ".ci" graph ${object})
      if(NOT object MATCHES "_asm\\.o$")
        list(APPEND graphs ${graph})
      endif()
    endforeach()
    add_custom_command(OUTPUT ${file}
      COMMAND ${QX_DOS_LD} ${QX_DOS_LD_FLAGS} -Map ${QX_DOS_DIR}/${target}.map -o ${elf} ${ARGN}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/dos/stack_check.sh dos_main ${elf}
              ${QX_DOS_STACK_RESERVE} ${graphs}
      COMMAND ${QX_DOS_OBJCOPY} -O binary ${elf} ${file}
      DEPENDS ${ARGN} ${CMAKE_CURRENT_SOURCE_DIR}/dos/qx_read.ld
              ${CMAKE_CURRENT_SOURCE_DIR}/dos/stack_check.sh
      COMMENT "ld ${file}" VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${file})
  endfunction()

  # The program's own files, once for every DOS build.
  set(QX_DOS_PROGRAM_OBJECTS)
  foreach(source decode/decode.cpp decode/fcvt.cpp decode/key_table.cpp decode/text_buffer.cpp
                 hw/lpt.cpp hw/timer.cpp reception/capture.cpp reception/driver.cpp)
    string(REGEX REPLACE "[/.]" "_" name ${source})
    qx_dos_object(object ${source} ${name})
    list(APPEND QX_DOS_PROGRAM_OBJECTS ${object})
  endforeach()
  # The machine: start-up, QX_TMR, the services of hw/dos.h.
  qx_dos_object(QX_DOS_START dos/start.asm dos_start_asm)
  qx_dos_object(QX_DOS_QX_TMR dos/qx_tmr.asm dos_qx_tmr_asm)
  qx_dos_object(QX_DOS_CONSOLE dos/console.cpp dos_console)
  qx_dos_object(QX_DOS_MEMORY dos/memory.cpp dos_memory)
  qx_dos_object(QX_DOS_SERVICES dos/services.cpp dos_services)
  qx_dos_object(QX_DOS_ENTRY dos/entry.cpp dos_entry)
  set(QX_DOS_MACHINE_OBJECTS ${QX_DOS_START} ${QX_DOS_QX_TMR} ${QX_DOS_CONSOLE} ${QX_DOS_MEMORY})

  set(QX_READ_COM ${CMAKE_CURRENT_BINARY_DIR}/QX_READ.COM)
  qx_dos_program(qx_read_com ${QX_READ_COM}
    ${QX_DOS_MACHINE_OBJECTS} ${QX_DOS_SERVICES} ${QX_DOS_ENTRY} ${QX_DOS_PROGRAM_OBJECTS})
endif()
