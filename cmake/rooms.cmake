# The rooms of the house and what each may include: said once, here, and enforced by the
# compiler. Each room's code is compiled against a view of the source tree of its own
# (BUILD/rooms/<room>/), a folder of links that shows only the folders and headers the room may
# see, each where its include spelling ("pc/pc.h", "hw/dos.h") expects it. An include of
# anything else is not found and does not compile. A whole folder is shown by one link, so a
# file added to it is seen at once; a single header is shown by a link of its own, and the
# headers it includes must be shown too. Tests, benchmarks and fuzz targets may use everything
# (the source tree itself).
#
# The same views judge every file of every room, also those that no build here compiles (the
# DOS machine without nasm, the session reader's parts without libsigrok) and headers that no
# unit of their own room includes: each room's files and view are written to
# BUILD/rooms/rules.txt, and tests/layering_check.sh (ctest's layering.includes) looks up every
# quoted include of those files in their room's view.

set(QX_ROOM_RULES ${CMAKE_CURRENT_BINARY_DIR}/rooms/rules.txt)
file(REMOVE_RECURSE ${CMAKE_CURRENT_BINARY_DIR}/rooms)
file(WRITE ${QX_ROOM_RULES} "")

# qx_room(ROOM [SOURCES PATH...] SEES PATH... [BUILT NAME...]): the view for ROOM, and
# QX_ROOM_<ROOM> its folder. SOURCES are the room's code: folders (their files, not their
# subfolders) and files (a file named here is this room's, also in another room's folder).
# SEES is what that code may include, BUILT the headers the build makes for it.
function(qx_room room)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;SEES;BUILT")
  set(view ${CMAKE_CURRENT_BINARY_DIR}/rooms/${room})
  file(MAKE_DIRECTORY ${view})
  foreach(path ${arg_SEES})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${path})
      message(FATAL_ERROR "room ${room}: no ${path} in the source tree")
    endif()
    get_filename_component(folder ${view}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${path} ${view}/${path} SYMBOLIC)
  endforeach()
  set(QX_ROOM_${room} ${view} PARENT_SCOPE)
  if(arg_SOURCES)
    string(REPLACE ";" " " sources "${arg_SOURCES}")
    string(REPLACE ";" " " built "${arg_BUILT}")
    file(APPEND ${QX_ROOM_RULES} "${room}\t${view}\t${sources}\t${built}\n")
  endif()
endfunction()

# What the machines and the Linux program may use of the program: the machine's services
# (hw/dos.h), its entry, the digits it prints with, and what the gap report decodes again.
set(QX_PROGRAM_INTERFACE hw/dos.h reception/driver.h decode/fcvt.h)
set(QX_PROGRAM_DECODING decode/decode.h decode/protocol.h decode/text_buffer.h hw/timer.h)
# What the PC may use of the line sources.
set(QX_LINE_INTERFACE lines/line_source.h lines/host_clock.h)
# The common part of lines/: the headers at its top.
file(GLOB QX_LINES_COMMON RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/lines/*.h)

# The program, which reaches the machine only through hw/dos.h, in three parts: the decoder
# sees itself, the machine and the tick; the timer, port and tick handler their own folder;
# the reception the whole program. The program view is all three, for its DOS build.
qx_room(decode SOURCES decode SEES decode hw/dos.h hw/timer.h)
qx_room(hw SOURCES hw SEES hw)
qx_room(reception SOURCES reception SEES decode reception hw)
qx_room(program SEES decode reception hw)
# The machine behind hw/dos.h, as the program sees it: that header.
qx_room(platform SEES hw/dos.h)
# The world outside the PC, by family: the common part sees its own headers at lines/'s top;
# each family its own folder and the common headers, never another family's files.
qx_room(lines SOURCES lines SEES ${QX_LINES_COMMON})
foreach(family vcd sigrok live rig handset)
  qx_room(lines_${family} SOURCES lines/${family} SEES lines/${family} ${QX_LINES_COMMON})
endforeach()
# The PC on Linux: its own folder, hw/dos.h and the line sources' interface.
qx_room(pc SOURCES pc SEES pc hw/dos.h ${QX_LINE_INTERFACE})
# The DOS machine: its own folder, the program's interface, and the test build's line.
qx_room(dos SOURCES dos SEES dos ${QX_PROGRAM_INTERFACE} BUILT dos_playback_line.h)
# The Linux program: what it wires, the PC and the line sources, and the program's interface.
qx_room(app SOURCES app SEES app pc lines ${QX_PROGRAM_INTERFACE} ${QX_PROGRAM_DECODING}
  BUILT app/version.h)
# The tools: their own folder and the line sources.
qx_room(tools SOURCES tools SEES tools lines)
# The decoder's table writer, run by the build: the Linux program's view, to write the tables
# from the program's own table as the screen shows its keys.
qx_room(decoder_tables SOURCES tools/decoder_tables.cpp
  SEES tools app pc lines ${QX_PROGRAM_INTERFACE} ${QX_PROGRAM_DECODING})
