// A recording of the line as a sigrok session file (.sr), as PulseView and sigrok-cli save
// it.
//
// The line is one logic channel of the session: the one named after '#' in the path
// ("capture.sr#TXD"), else the first logic channel. Its time base is the session's sample
// rate, TimeBase{1, rate}, and each change is stamped with its sample's index: exact. Before
// the first sample the line is high (idle); the recording ends after its last sample.
//
// The file's zip archive is read by lines/sigrok/zip_archive.h (its directory a pass at a
// time, keeping only the chunks' places), its metadata by lines/sigrok/session_metadata.h
// (what the session holds: its channels, sample rate and sample size, read as libsigrok reads
// them), then its samples: a few threads inflate its chunks ahead of the reader
// (lines/sigrok/chunk_reader.h, with libdeflate where the program has it, else with zlib),
// check each against the size and CRC the archive gives, and pass on only the changes, a
// chunk's few thousand at a time, in the chunks' order. So a session of a day takes no more
// memory than one of an hour, and the cores share the work of inflating every sample.
//
// A session whose recording was cut short (its writer killed before it wrote the archive's
// directory) is read from the local headers of its files up to the last whole one, with a
// notice that says so.
//
// Problems found when the file is opened (no such file, not a session, no sample rate, no
// logic channel, no channel of that name) are reported by open_sr(); a chunk of sample data
// that ends short of what the session holds or fails its CRC check (a damaged chunk) by
// next(), as LineStatus::error, after the changes before it. Each is one line naming the
// file: "capture.sr: no channel named RX (channels: D0, TXD, D2)".
#pragma once

#include <memory>
#include <string>

#include "lines/line_source.h"

namespace lines {

// path_and_channel: "capture.sr" or "capture.sr#TXD". Null with `error` set (one line) when
// the session cannot be opened, or when the program was built without libsigrok.
std::unique_ptr<LineSource> open_sr(const std::string& path_and_channel, std::string& error);

}  // namespace lines
