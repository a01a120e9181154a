# The rooms of the house and what each may include, enforced by the compiler: each room is
# compiled against a view of the source tree of its own (BUILD/rooms/<room>/), a folder of
# links that shows only the folders and headers the room may use, each where its include
# spelling ("pc/pc.h", "hw/dos.h") expects it. An include of anything else is not found and
# does not compile. A whole folder is shown by one link, so a file added to it is seen at
# once; a single header is shown by a link of its own, and the headers it includes must be
# shown too. Tests, benchmarks and fuzz targets may use everything (the source tree itself).
# tests/layering_check.sh checks the finer rules within the program.

# qx_room(ROOM PATH...): the view for ROOM, QX_ROOM_<ROOM> its folder.
function(qx_room room)
  set(view ${CMAKE_CURRENT_BINARY_DIR}/rooms/${room})
  file(REMOVE_RECURSE ${view})
  foreach(path ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${path})
      message(FATAL_ERROR "room ${room}: no ${path} in the source tree")
    endif()
    get_filename_component(folder ${view}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${path} ${view}/${path} SYMBOLIC)
  endforeach()
  set(QX_ROOM_${room} ${view} PARENT_SCOPE)
endfunction()

# What the machines and the Linux program may use of the program: the machine's services
# (hw/dos.h), its entry, the digits it prints with, and what the gap report decodes again.
set(QX_PROGRAM_INTERFACE hw/dos.h reception/driver.h decode/fcvt.h)
set(QX_PROGRAM_DECODING decode/decode.h decode/protocol.h decode/text_buffer.h hw/timer.h)
# What the PC may use of the line sources.
set(QX_LINE_INTERFACE lines/line_source.h lines/host_clock.h)

# The program itself: its own folders; the machine only through hw/dos.h.
qx_room(program decode reception hw)
# The machine behind hw/dos.h, for the program only: that header.
qx_room(platform hw/dos.h)
# The world outside the PC, by family: the common part sees its own headers at lines/'s top;
# each family its own folder and the common headers, never another family's files.
file(GLOB QX_LINES_COMMON RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/lines/*.h)
qx_room(lines ${QX_LINES_COMMON})
foreach(family vcd sigrok live rig handset)
  qx_room(lines_${family} lines/${family} ${QX_LINES_COMMON})
endforeach()
# The PC on Linux: its own folder, hw/dos.h and the line sources' interface.
qx_room(pc pc hw/dos.h ${QX_LINE_INTERFACE})
# The DOS machine: its own folder and the program's interface.
qx_room(dos dos ${QX_PROGRAM_INTERFACE})
# The Linux program: what it wires, the PC and the line sources, and the program's interface.
qx_room(app app pc lines ${QX_PROGRAM_INTERFACE} ${QX_PROGRAM_DECODING})
# The tools: their own folder and the line sources.
qx_room(tools tools lines)
# The decoder's table writer, run by the build: the Linux program's view, to write the tables
# from the program's own table as the screen shows its keys.
qx_room(decoder_tables tools app pc lines ${QX_PROGRAM_INTERFACE} ${QX_PROGRAM_DECODING})
