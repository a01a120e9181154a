// A recording of the line: a VCD (Value Change Dump) file, as logic analyzers (sigrok,
// Saleae), GTKWave and simulators (Icarus Verilog, Verilator, GHDL, Yosys) write it, plain or
// gzip-compressed.
//
// The file is read as a stream of tokens through a fixed buffer, so a recording of a day
// takes no more memory than one of a second, and its header as much as the header itself.
// The line is one 1-bit variable of the file: the one named after '#' in the path
// ("capture.vcd#TXD": any trailing run of whole components of its path, from its name or a
// dotted name's last part to its whole scope path; the top-most of several), else the first
// 1-bit variable declared; the source's notices say which when there was a choice. Before
// its first 0 or 1 the line is high (idle), whatever it is; from $dumpoff to $dumpon it keeps
// its level. H and L are levels, and z after the first level reads as 1 (a released line
// that the port's pull-up holds high; a notice says so once). The nine std_logic values and
// GTKWave's string values are taken on other signals and skipped. A byte-order mark before
// the header is skipped. The recording ends at its last time stamp. A file of another format
// (xz, bzip2, zstd, zip, 7-Zip, a sigrok session, FST, GHW) is named as what it is.
//
// Problems of the header are reported when the file is opened, problems of the body when
// next() meets them (LineStatus::error), each as one line: "capture.vcd:14: x on signal TXD".
// Nothing is thrown: running out of memory is such a line too.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "lines/line_source.h"

namespace lines {

constexpr std::size_t kVcdBufferBytes = 64 * 1024;

// path_and_signal: "capture.vcd" or "capture.vcd#TXD". Null with `error` set (one line) when
// the file cannot be opened or its header is bad. `buffer_bytes` is the read buffer's size
// (at least 16); a token of the body must be shorter than it.
std::unique_ptr<LineSource> open_vcd(const std::string& path_and_signal, std::string& error,
                                     std::size_t buffer_bytes = kVcdBufferBytes);

// Whether a gzip-compressed recording can be read (built with zlib).
bool gzip_available();

}  // namespace lines
