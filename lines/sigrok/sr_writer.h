// Writes the line as a sigrok session file (.sr): one logic channel TXD sampled at a chosen
// rate, in the zip archive that libsigrok's own session files are, so that PulseView and
// sigrok-cli open it and open_sr() reads it back.
//
// A session holds a level for every sample, so its size follows its length, not its changes
// (the samples are deflated, a chunk of them from its runs of one level: an hour of a quiet
// line at 1 MHz takes a few MB and well under a second). A change holds from its sample on;
// of changes within one sample, the last one is kept.
//
// The archive is written as it goes, each part once: its version and metadata when it is
// opened, then each chunk of samples as it fills (or when flush() asks for it), appended, and
// its directory when it is closed. So a recording costs time and disk writes in proportion
// to its length, and a recording that is cut short (the program killed, the power gone) still
// holds every chunk written before: open_sr() reads such a session up to its last whole chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lines/sigrok/run_deflate.h"
#include "lines/sigrok/sigrok_family.h"
#include "lines/sigrok/zip_records.h"

namespace lines {

// A sample rate as libsigrok writes it in a session's metadata ("1 MHz", "59.659 GHz").
std::string session_rate_text(std::uint64_t rate);

class SrWriter final : public SessionWriter {
 public:
  SrWriter();
  ~SrWriter() override;  // closes an open file as it stands
  SrWriter(const SrWriter&) = delete;
  SrWriter& operator=(const SrWriter&) = delete;

  // Creates or truncates `path` for samples at `rate` Hz, the line at `initial_level` from
  // sample 0 on.
  bool open(const std::string& path, std::uint64_t rate, std::uint8_t initial_level) override;
  bool open(const std::string& path, std::uint64_t rate) { return open(path, rate, 1); }
  // The line takes `level` from sample `sample` on (never before the change before).
  bool change(std::uint64_t sample, std::uint8_t level) override;
  // The line holds its level up to (not including) `sample`: the samples before it that are
  // not yet in the file go to it now, as a chunk.
  bool flush(std::uint64_t sample) override;
  // Ends the recording after `samples` samples (at least the sample of the last change),
  // writes the archive's directory and closes the file.
  bool close(std::uint64_t samples) override;

  // After a false result: one line naming the file and what went wrong.
  const std::string& error() const override { return m_error; }

 private:
  struct Deflater;

  bool fail(const std::string& reason);
  // A fault of the file or of deflating: nothing more is written.
  bool broken(const std::string& reason);
  bool write_fail();
  // Samples up to (not including) `sample` at the present level.
  bool fill(std::uint64_t sample);
  // The samples in the block, as the next chunk.
  bool write_block();
  // The block's runs written out as its samples, for zlib: from then on the block holds its
  // samples rather than its runs.
  void write_out_runs();
  // A file of the archive: its local header and `stored` (its data as the archive holds it).
  bool write_member(ZipEntry member, const std::uint8_t* stored);
  bool write_directory();
  bool write_all(const std::uint8_t* data, std::size_t size);
  void close_file();

  int m_fd = -1;
  std::string m_path;
  std::string m_error;
  std::uint16_t m_modified_time = 0;
  std::uint16_t m_modified_date = 0;
  std::uint64_t m_offset = 0;  // the file's length so far
  std::vector<ZipEntry> m_members;
  std::vector<std::uint8_t> m_out;  // the next bytes of the file
  std::unique_ptr<Deflater> m_deflater;
  // The block's samples, written out only for a block of many runs (noise).
  std::unique_ptr<std::uint8_t[]> m_block;
  std::size_t m_block_fill = 0;
  bool m_block_changed = false;  // the block's samples are not all at one level
  bool m_block_written = false;  // m_block holds them, not m_runs
  // The block's samples as runs of one level: checked and deflated from these when they are
  // few.
  std::vector<std::pair<std::uint8_t, std::uint64_t>> m_runs;
  RunDeflater m_run_deflater;
  std::uint8_t m_block_level = 1;
  // The last chunk whose samples were all at one level, deflated: a quiet line's chunks are
  // mostly the same.
  std::vector<std::uint8_t> m_quiet;
  std::size_t m_quiet_samples = 0;
  std::uint8_t m_quiet_level = 2;
  std::uint32_t m_quiet_crc = 0;
  std::uint64_t m_written = 0;  // samples given a level so far
  std::uint64_t m_last_change = 0;
  std::uint8_t m_level = 1;
  bool m_ok = false;  // open, and nothing has failed
};

}  // namespace lines
