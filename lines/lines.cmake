# The line sources, by family: the common part at lines/'s top (the interface every source
# offers and the helpers several families share), and one library for each family, compiled
# against a view that holds its own folder and the common headers only, so that no family
# includes another's files. qx_lines stands for them all.

# The common part: the line-source interface, the host clock, the bounded feed of changes
# between threads with its scan of sample blocks, and the small helpers.
add_library(qx_lines_common STATIC
  lines/change_feed.cpp
  lines/host_clock.cpp
  lines/sample_changes.cpp)
target_include_directories(qx_lines_common PRIVATE ${QX_ROOM_lines})

# qx_lines_family(FAMILY SOURCE...): the library qx_lines_FAMILY of lines/FAMILY/.
function(qx_lines_family family)
  add_library(qx_lines_${family} STATIC ${ARGN})
  target_include_directories(qx_lines_${family} PRIVATE ${QX_ROOM_lines_${family}})
  target_link_libraries(qx_lines_${family} PUBLIC qx_lines_common)
endfunction()

# VCD recordings: the reader and the writer.
qx_lines_family(vcd
  lines/vcd/vcd_changes.cpp
  lines/vcd/vcd_foreign.cpp
  lines/vcd/vcd_header.cpp
  lines/vcd/vcd_input.cpp
  lines/vcd/vcd_messages.cpp
  lines/vcd/vcd_source.cpp
  lines/vcd/vcd_tokens.cpp
  lines/vcd/vcd_writer.cpp)
# sigrok sessions (the reader, the writer and their zip container) and logic analyzers.
qx_lines_family(sigrok
  lines/sigrok/run_crc.cpp
  lines/sigrok/run_deflate.cpp
  lines/sigrok/run_inflate.cpp
  lines/sigrok/session_channel.cpp
  lines/sigrok/sigrok_family.cpp
  lines/sigrok/sigrok_library.cpp
  lines/sigrok/sr_capture.cpp
  lines/sigrok/sr_source.cpp
  lines/sigrok/sr_writer.cpp
  lines/sigrok/zip_archive.cpp
  lines/sigrok/zip_records.cpp)
# Live devices: the parallel port through ppdev, GPIO lines.
qx_lines_family(live
  lines/live/gpio_source.cpp
  lines/live/parport_source.cpp)
# The shared-memory rig.
qx_lines_family(rig lines/rig/shared_line.cpp)
# The built-in handset and its code table, and key table files.
qx_lines_family(handset lines/handset/handset_source.cpp lines/handset/table_file.cpp)

add_library(qx_lines INTERFACE)
target_link_libraries(qx_lines INTERFACE
  qx_lines_vcd qx_lines_sigrok qx_lines_live qx_lines_rig qx_lines_handset qx_lines_common)

# The sigrok family as the Linux program takes it (lines/sigrok/sigrok_family.h): built with
# libsigrok, a module of its own that the program loads when a run asks for it, so that a run
# without a session or an analyzer starts without libsigrok's thirty libraries; built without,
# the family's own stand-ins, linked in. qx_lines_program is what the program links: every
# other family, and this loader.
add_library(qx_lines_sigrok_loader STATIC lines/sigrok/sigrok_loader.cpp)
target_include_directories(qx_lines_sigrok_loader PRIVATE ${QX_ROOM_lines_sigrok})
target_link_libraries(qx_lines_sigrok_loader PUBLIC qx_lines_common)
add_library(qx_lines_program INTERFACE)
target_link_libraries(qx_lines_program INTERFACE
  qx_lines_vcd qx_lines_live qx_lines_rig qx_lines_handset qx_lines_sigrok_loader qx_lines_common)

# A gzip-compressed recording is inflated as it is read, through zlib when it is there
# (zlib1g-dev); without it such a recording says so.
find_package(ZLIB QUIET)
if(ZLIB_FOUND)
  target_compile_definitions(qx_lines_vcd PRIVATE QX_HAVE_ZLIB)
  target_link_libraries(qx_lines_vcd PRIVATE ZLIB::ZLIB)
endif()
# GPIO lines go through the kernel's GPIO character device (<linux/gpio.h>), with no library.
# Session files and logic analyzers go through libsigrok when it is there (a session's samples
# are read with libzip and zlib); without them a sigrok line or recording says so.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(SIGROK QUIET IMPORTED_TARGET libsigrok libzip zlib)
endif()
if(SIGROK_FOUND)
  find_package(Threads REQUIRED)
  target_compile_definitions(qx_lines_sigrok PRIVATE QX_HAVE_SIGROK)
  # The session reader's metadata (through glib and libsigrok) and its chunks (through zlib).
  target_sources(qx_lines_sigrok PRIVATE
    lines/sigrok/chunk_pool.cpp
    lines/sigrok/chunk_reader.cpp
    lines/sigrok/session_metadata.cpp
    lines/sigrok/zip_methods.cpp)
  # A session's members compressed with bzip2, LZMA or xz, or zstd, as libzip and zip tools
  # write them, are read through libbz2, liblzma and libzstd where they are there (without
  # one, such a session says so).
  find_package(BZip2 QUIET)
  if(BZIP2_FOUND)
    target_compile_definitions(qx_lines_sigrok PRIVATE QX_HAVE_BZIP2)
    target_link_libraries(qx_lines_sigrok PRIVATE BZip2::BZip2)
  endif()
  pkg_check_modules(LZMA QUIET IMPORTED_TARGET liblzma)
  if(LZMA_FOUND)
    target_compile_definitions(qx_lines_sigrok PRIVATE QX_HAVE_LZMA)
    target_link_libraries(qx_lines_sigrok PRIVATE PkgConfig::LZMA)
  endif()
  pkg_check_modules(ZSTD QUIET IMPORTED_TARGET libzstd)
  if(ZSTD_FOUND)
    target_compile_definitions(qx_lines_sigrok PRIVATE QX_HAVE_ZSTD)
    target_link_libraries(qx_lines_sigrok PRIVATE PkgConfig::ZSTD)
  endif()
  target_link_libraries(qx_lines_sigrok PRIVATE PkgConfig::SIGROK Threads::Threads)
  # libdeflate, where it is there, inflates a session's chunks several times faster
  # (-DQX_LIBDEFLATE=OFF builds without it, as where it is missing).
  if(QX_LIBDEFLATE)
    pkg_check_modules(DEFLATE QUIET IMPORTED_TARGET libdeflate)
  endif()
  if(DEFLATE_FOUND)
    target_compile_definitions(qx_lines_sigrok PRIVATE QX_HAVE_LIBDEFLATE)
    target_link_libraries(qx_lines_sigrok PRIVATE PkgConfig::DEFLATE)
  endif()
endif()

if(SIGROK_FOUND)
  # The module, beside qx_read in the build folder and in LIBDIR/qx-read under the prefix
  # (packaging/install.cmake); the loader finds it from the program's own folder.
  include(GNUInstallDirs)
  set_target_properties(qx_lines_sigrok qx_lines_common PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_library(qx_sigrok MODULE lines/sigrok/sigrok_module.cpp)
  target_include_directories(qx_sigrok PRIVATE ${QX_ROOM_lines_sigrok})
  target_link_libraries(qx_sigrok PRIVATE qx_lines_sigrok)
  # Only its entry point is seen from outside.
  target_link_options(qx_sigrok PRIVATE -Wl,--exclude-libs,ALL)
  set_target_properties(qx_sigrok PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # (A folder of its own below LIBDIR/qx-read: no folder the dynamic linker searches, so that
  # the package runs no ldconfig for it.)
  set(QX_SIGROK_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/qx-read/modules)
  file(RELATIVE_PATH qx_module_from_bin /prefix/${CMAKE_INSTALL_BINDIR}
       /prefix/${QX_SIGROK_MODULE_DIR}/qx_sigrok.so)
  target_compile_definitions(qx_lines_sigrok_loader PRIVATE
    QX_SIGROK_MODULE="${qx_module_from_bin}")
  target_link_libraries(qx_lines_sigrok_loader PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(qx_lines_sigrok_loader qx_sigrok)
else()
  target_link_libraries(qx_lines_sigrok_loader PRIVATE qx_lines_sigrok)
endif()
