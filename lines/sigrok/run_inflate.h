// Inflates a raw deflate stream (RFC 1951) into runs of one byte value, without writing out
// its bytes, where the stream allows it: where every match repeats the byte before it
// (distance 1), as a line's samples deflated for their runs are (lines/sigrok/run_deflate.h,
// zlib's run-length strategy). A run then costs what its codes cost, and a long one less: a
// stretch of matches of the longest length whose codes are all zero bits (the shortest codes
// of a block that holds little else) is read a byte of the stream, four or more matches, at a
// time. A stream with a match at another distance is not one of these: the caller inflates
// it as any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lines {

class RunInflater {
 public:
  enum class Result {
    runs,      // the stream's bytes are runs(): `size` of them, in runs
    not_runs,  // a match at another distance, more runs than asked for, or no whole stream of
               // `size` bytes: inflate it as any other (which says what is wrong with it)
  };
  // The stream `data` (`bytes` long) as runs, of `size` bytes at most and in all, and at most
  // `most_runs` runs.
  Result inflate(const std::uint8_t* data, std::size_t bytes, std::uint64_t size,
                 std::size_t most_runs);
  // The runs, each a byte value and how many bytes of it, in order; the same value never twice
  // in a row.
  const std::vector<std::pair<std::uint8_t, std::uint64_t>>& runs() const { return m_runs; }

 private:
  std::vector<std::pair<std::uint8_t, std::uint64_t>> m_runs;
};

}  // namespace lines
