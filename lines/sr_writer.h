// Writes the line as a sigrok session file (.sr) through libsigrok's srzip output: one logic
// channel TXD sampled at a chosen rate, so that PulseView and sigrok-cli open it and open_sr()
// reads it back.
//
// A session holds a level for every sample, so its size follows its length, not its changes
// (libsigrok compresses the samples: an hour of a quiet line at 1 MHz takes a few MB). A change
// holds from its sample on; of changes within one sample, the last one is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct sr_output;

namespace lines {

class SrWriter {
 public:
  SrWriter() = default;
  ~SrWriter();  // closes an open file as it stands
  SrWriter(const SrWriter&) = delete;
  SrWriter& operator=(const SrWriter&) = delete;

  // Creates or truncates `path` for samples at `rate` Hz, the line at `initial_level` from
  // sample 0 on.
  bool open(const std::string& path, std::uint64_t rate, std::uint8_t initial_level = 1);
  // The line takes `level` from sample `sample` on (never before the change before).
  bool change(std::uint64_t sample, std::uint8_t level);
  // Ends the recording after `samples` samples (at least the sample of the last change) and
  // closes the file.
  bool close(std::uint64_t samples);

  // After a false result: one line naming the file and what went wrong.
  const std::string& error() const { return m_error; }

 private:
  bool fail(const std::string& reason);
  // Samples up to (not including) `sample` at the present level.
  bool fill(std::uint64_t sample);
  // The samples in the block to libsigrok.
  bool send_block();
  void free_output();

  const sr_output* m_output = nullptr;
  std::string m_path;
  std::string m_error;
  std::unique_ptr<std::uint8_t[]> m_block;
  std::size_t m_block_fill = 0;
  std::uint64_t m_written = 0;  // samples given a level so far
  std::uint64_t m_last_change = 0;
  std::uint8_t m_level = 1;
};

}  // namespace lines
