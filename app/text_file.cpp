#include "app/text_file.h"

#include <ctime>

#include "app/settings.h"

namespace app {
namespace {

constexpr std::int64_t kWriteEveryNs = 500'000'000;

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

void TextFile::tick(pc::Units) {
  const std::int64_t now = monotonic_ns();
  if (m_written_ns != 0 && now - m_written_ns < kWriteEveryNs) return;
  m_written_ns = now;
  m_dos_services.write_kept_text();
}

std::vector<OutputFailure> TextFile::close(const Closing& closing) {
  if (closing.program_status != kStatusFileError) return {};
  // The program's own message, on the screen, says which file; this line says why.
  std::string line;
  if (!m_dos_services.file_error().empty()) {
    line = "the output file " + quoted_value(m_name, kProgramNameBytes) + ": " +
           m_dos_services.file_error();
  } else if (m_program_bytes > kProgramNameBytes) {
    line = "the output file " + quoted_value(m_name) + ": a name of " +
           std::to_string(m_program_bytes) + " bytes; names are limited to " +
           std::to_string(kProgramNameBytes) + " bytes";
  }
  return {{kStatusFileError, line}};
}

}  // namespace app
