// The CRC-32 that zip keeps of each member (zlib's crc32), for data that comes in runs of one
// byte value, as a line's samples do: a run of any length costs a table look-up and one or two
// multiplications of 32-bit polynomials, not a pass over its bytes.
//
// Written here rather than taken from zlib: zlib's crc32_combine does the same with a loop of
// multiplications for every run (some twenty of them for a run of a million bytes), and both
// the session's writer and its reader take this for every run of the line.
#pragma once

#include <cstdint>

namespace lines {

// The CRC-32 of what `crc` is the CRC of (0 for nothing), followed by `count` bytes of `value`.
std::uint32_t crc32_run(std::uint32_t crc, std::uint8_t value, std::uint64_t count);

}  // namespace lines
