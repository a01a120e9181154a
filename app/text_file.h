// The program's output file, as one of the run's outputs. The program writes it itself,
// through its DOS services, when reception ends; this output has the text it holds so far
// written there meanwhile (pc/kept_text.h), at a second of the PC's clock when half a second
// of the host's has passed since it last was (every second of a live line, twice a second of
// a fast replay), so that a program killed keeps all but its last second's keys. It says why
// the file failed when the program could not write it (status 3).
#pragma once

#include <cstddef>
#include <cstdint>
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
  TextFile(pc::DosServices& dos_services, std::string name, std::size_t program_bytes)
      : m_dos_services(dos_services), m_name(std::move(name)), m_program_bytes(program_bytes) {}

  Hears hears() const override { return {.ticks = true}; }
  void tick(pc::Units) override;
  std::vector<OutputFailure> close(const Closing& closing) override;

 private:
  pc::DosServices& m_dos_services;
  std::string m_name;
  std::size_t m_program_bytes;
  std::int64_t m_written_ns = 0;  // when the text last went to the file, on the host's clock
};

}  // namespace app
