// What a session file holds, read from its zip archive: its metadata (the channels, sample
// rate and sample size of its first device, read as libsigrok reads them), and where its
// logic samples lie, chunk by chunk, in the order libsigrok reads them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lines/sigrok/zip_archive.h"

namespace lines {

constexpr const char* kNoLogicChannels = "no logic channels in the session";
// The largest sample read (half a million channels).
constexpr std::uint64_t kMaxUnitBytes = 64 << 10;

// What a session's metadata says of its first device.
struct SessionMetadata {
  std::string capture_file;  // the name its chunks are named after
  std::uint64_t rate = 0;
  std::uint64_t unit_size = 1;
  std::vector<std::pair<unsigned, std::string>> logic;  // channel indexes and names, in order
  std::vector<std::string> analog;                      // the analog channels' names
};

// The chunks of logic samples of the session's first device, in the order libsigrok reads
// them: its capture file ("logic-1"), else "logic-1-1", "logic-1-2" ... up to the first
// missing one; and what its metadata says of them. A session cut short (no directory at its
// end) is read as far as its files are whole (`unfinished` then set), which may be none. False with
// `reason` set (one line) when the file is no session, or the device has no logic channels.
bool read_session(const ZipFile& file, std::vector<ZipMember>& chunks, SessionMetadata& metadata,
                  bool& unfinished, std::string& reason);

}  // namespace lines
