// A recording of the line: a VCD (Value Change Dump) file, as logic analyzers (sigrok,
// Saleae), GTKWave and simulators write it.
//
// The file is read as a stream of tokens through a fixed buffer, so a recording of a day
// takes no more memory than one of a second. The line is one 1-bit variable of the file: the
// one named after '#' in the path ("capture.vcd#TXD"; the name or its dotted scope path),
// else the first 1-bit variable declared. Before its first value the line is high (idle);
// the recording ends at its last time stamp. Other signals' changes are skipped.
//
// Problems of the header are reported when the file is opened, problems of the body when
// next() meets them (LineStatus::error), each as one line: "capture.vcd:14: x on signal TXD".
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
