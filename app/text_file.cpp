#include "app/text_file.h"

#include "app/settings.h"

namespace app {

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
