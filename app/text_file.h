// The program's output file, as one of the run's outputs: the program writes it itself,
// through its DOS services; this output says why, when the program could not (status 3).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/output.h"
#include "pc/dos_services.h"

namespace app {

// The status the program ends with when its output file cannot be created, written or closed.
constexpr int kStatusFileError = 3;
// The longest name the program takes for its output file, in its own bytes.
constexpr std::size_t kProgramNameBytes = 127;

class TextFile final : public Output {
 public:
  // `name`: the file's name as the user gave it; `program_bytes`: its length as the program
  // has it (code page 866).
  TextFile(const pc::DosServices& dos_services, std::string name, std::size_t program_bytes)
      : m_dos_services(dos_services), m_name(std::move(name)), m_program_bytes(program_bytes) {}

  std::vector<OutputFailure> close(const Closing& closing) override;

 private:
  const pc::DosServices& m_dos_services;
  std::string m_name;
  std::size_t m_program_bytes;
};

}  // namespace app
