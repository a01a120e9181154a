# Installing: `cmake --install BUILD --prefix P` puts the programs in P/bin (the sigrok
# family's module in P/lib/qx-read/modules, or the LIBDIR given), their manual
# pages in P/share/man/man1 (the key table format's in man5), the built-in key table's file
# in P/share/qx-read/tables and the README and licence in P/share/doc/qx-read; `cpack -G DEB`
# in BUILD makes the Debian package qx-read_VERSION_ARCH.deb of the same files (installed
# under /usr, with Debian's copyright file in place of the licence's full text).
include(GNUInstallDirs)
set(QX_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/qx-read" CACHE PATH
    "Where the README and the licence go, under the prefix")

# Compressed as gzip -9n does it (no name, no time): the same bytes on every build.
find_program(QX_GZIP gzip REQUIRED)
function(qx_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${output}.plain
    COMMAND ${QX_GZIP} -9n -f -S .gz.tmp ${output}.plain
    COMMAND ${CMAKE_COMMAND} -E rename ${output}.plain.gz.tmp ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
set(QX_PAGES)
foreach(page qx_read qx_linegen qx_gen_recording qx_learn qx_report)
  qx_gzip(man/${page}.1 ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
  list(APPEND QX_PAGES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
endforeach()
qx_gzip(man/qx-table.5 ${CMAKE_CURRENT_BINARY_DIR}/man/qx-table.5.gz)
qx_gzip(packaging/changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(qx_install_files ALL DEPENDS ${QX_PAGES}
                  ${CMAKE_CURRENT_BINARY_DIR}/man/qx-table.5.gz
                  ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)

install(TARGETS qx_read qx_linegen qx_gen_recording qx_learn
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The sigrok family's module, which qx_read loads for sessions and analyzers, where qx_read
# looks for it (lines/lines.cmake).
if(TARGET qx_sigrok)
  install(TARGETS qx_sigrok LIBRARY DESTINATION ${QX_SIGROK_MODULE_DIR}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
# qx_report as installed: qx_read beside it, the decoder's tables.py under the prefix's data.
file(RELATIVE_PATH QX_REPORT_TABLES ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/libsigrokdecode/decoders/qx/tables.py)
configure_file(tools/qx_report.py ${CMAKE_CURRENT_BINARY_DIR}/packaging/qx_report @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/packaging/qx_report DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QX_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/qx-table.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
# The built-in key table as a file, a start for tables of one's own (man qx-table).
install(FILES ${QX_BUILTIN_TABLE} DESTINATION ${CMAKE_INSTALL_DATADIR}/qx-read/tables)
install(FILES README.md DESTINATION ${QX_INSTALL_DOCDIR})
# The pages the README points to, where its links find them.
install(FILES doc/internals.md doc/qx_report.png DESTINATION ${QX_INSTALL_DOCDIR}/doc)
# The JSON Schemas of QX_EVENTS's objects and of qx_report's JSON, beside the README that
# describes them.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/events.schema.json report.schema.json
        DESTINATION ${QX_INSTALL_DOCDIR})
# The licence's full text for a plain install; the Debian package has its copyright file,
# which points at the system's copy of the licence, and its changelog.
install(FILES LICENSE DESTINATION ${QX_INSTALL_DOCDIR} COMPONENT licence)
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${QX_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

# The package's changelog names the version it describes: it must be project()'s.
file(STRINGS packaging/changelog QX_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT QX_CHANGELOG_TOP MATCHES "^qx-read \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: its first entry is not version ${PROJECT_VERSION}: "
                      "add one for this version")
endif()

# The systemd template unit qx-read@.service (one instance a line), naming the program where
# it is installed (so written when it is installed: the package's prefix is not the build's),
# and an example of its settings, beside the README.
set(QX_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE PATH
    "Where the systemd unit goes, under the prefix")
install(CODE "
  set(QX_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(QX_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${QX_INSTALL_DOCDIR}\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/qx-read@.service.in\"
                 \"${CMAKE_CURRENT_BINARY_DIR}/packaging/installed/qx-read@.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${QX_SYSTEMD_UNIT_DIR}\" TYPE FILE
       FILES \"${CMAKE_CURRENT_BINARY_DIR}/packaging/installed/qx-read@.service\")")
install(FILES packaging/qx-read.conf.example DESTINATION ${QX_INSTALL_DOCDIR})

# The sigrok protocol decoder qx, where libsigrokdecode looks for decoders under the prefix
# (/usr/share/libsigrokdecode/decoders for the package).
install(FILES ${QX_DECODER_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/libsigrokdecode/decoders/qx)

# The DOS program goes to share/qx-read when the build makes it.
if(QX_DOS_COM)
  install(FILES ${QX_READ_COM} DESTINATION ${CMAKE_INSTALL_DATADIR}/qx-read)
endif()

set(QX_PACKAGE_MAINTAINER "qx_read maintainers <maintainers@users.noreply.c-seed-4888e7ae.example>"
    CACHE STRING "The Debian package's maintainer, as Name <address>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qx-read)
set(CPACK_PACKAGE_CONTACT "${QX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "receive and decode the keys a telephone handset sends on a parallel port")
# The description names only what this build has.
set(qx_recordings "a VCD from a logic analyzer or a simulator")
if(ZLIB_FOUND)
  string(APPEND qx_recordings ", plain or gzip-compressed")
endif()
if(SIGROK_FOUND)
  string(APPEND qx_recordings ", or a sigrok session")
endif()
set(qx_devices "a parallel port through ppdev, a GPIO line through the kernel's GPIO \
character device")
if(SIGROK_FOUND)
  string(APPEND qx_devices ", a logic analyzer through libsigrok")
endif()
set(qx_paragraph "It runs its DOS program on an emulated PC of its own: fed by a recording of \
the line (${qx_recordings}) or by a built-in handset, in exact emulated time; or clocked by \
the host, reading ${qx_devices}, or a line in shared memory driven by qx_linegen. \
qx_gen_recording writes made-up recordings; qx_learn learns the key table of another \
handset from its line, for qx_read, the generators and the decoder to use; qx_report draws \
a page of pictures of a line: the handset's unit, each key's margins in its windows, the \
unknown frames.")
if(MOSQUITTO_FOUND)
  string(APPEND qx_paragraph " The keys can be published on an MQTT broker, with Home \
Assistant's discovery.")
endif()
string(APPEND qx_paragraph " A systemd template unit, qx-read@.service, runs it as a service, one \
instance a line.")
if(QX_DOS_COM)
  string(APPEND qx_paragraph " The same program built for real-mode MS-DOS, QX_READ.COM, is \
installed in /usr/share/qx-read.")
endif()
# Cut into lines of at most 76 characters, as a package's description is shown.
string(REPLACE ";" "|" qx_words "${qx_paragraph}")
string(REPLACE " " ";" qx_words "${qx_words}")
set(qx_wrapped "")
set(qx_line "")
foreach(word IN LISTS qx_words)
  string(LENGTH "${qx_line} ${word}" qx_length)
  if(qx_line STREQUAL "")
    set(qx_line "${word}")
  elseif(qx_length GREATER 76)
    string(APPEND qx_wrapped "${qx_line}\n")
    set(qx_line "${word}")
  else()
    string(APPEND qx_line " ${word}")
  endif()
endforeach()
string(APPEND qx_wrapped "${qx_line}")
string(REPLACE "|" ";" qx_wrapped "${qx_wrapped}")
set(CPACK_PACKAGE_DESCRIPTION
    "qx_read receives the serial code that a telephone handset, or its add-on
unit, sends on its TXD line wired to pin 13 of a PC's parallel port, shows
each decoded key as it arrives, and on ESC writes the received text (code
page 866) to a file.

${qx_wrapped}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# One package of the programs, the pages, the README and the copyright file, the licence's
# full text left out.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot see: qx_report is Python and draws with matplotlib. (The
# libraries the programs link come after these.)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-matplotlib")
# Nor the libraries qx_read loads only when a run asks for them (app/lazy_libraries.h):
# recommended, since without them those runs say what to install.
set(qx_recommends)
if(MOSQUITTO_FOUND)
  list(APPEND qx_recommends libmosquitto1)
endif()
if(LIBSYSTEMD_FOUND)
  list(APPEND qx_recommends libsystemd0)
endif()
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS "${qx_recommends}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
