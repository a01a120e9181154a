/*
 * Prepares a PC for one run and runs the program on it. The constructor wires the clock, the keys
 * and the line. program() then installs the services and that PC around QxMain and turns a lack of
 * memory into a status.
 */
#include "app/run.h"

#include <cstring>
#include <new>

#include "reception/driver.h"

namespace app {

Run::Run(const RunSetup& setup) : m_pc(setup.machine) {
  const bool live = setup.line != nullptr && setup.line->live();
  if (setup.host_clock != nullptr) {
    if (live && setup.line->timing() == lines::LineTiming::timestamped) {
      m_pc.hold_ended_line_by(*setup.host_clock);
    } else {
      m_pc.run_on_host_clock(*setup.host_clock);
    }
  }
  m_pc.keys().connect_typed(setup.typed_keys);
  m_pc.connect_line(setup.line);
  bool esc = false;
  for (const pc::ScriptedKey& key : setup.keys) {
    m_pc.keys().press(key.at, key.key);
    esc = esc || key.key == kEsc;
  }
  // Without a live line, an ESC is pressed after the line's end, unless one of the scripted keys
  // is ESC already.
  if (!live && !esc) m_pc.keys().press_after_line_end(kEscAfterLineEnd, kEsc);
}

int Run::program(pc::DosServices& dos_services, int argc, char** argv) {
  pc::install_dos_services(&dos_services);
  pc::install_pc(&m_pc);
  int status = 0;
  try {
    status = QxMain(argc, argv);
  } catch (const std::bad_alloc&) {
    // The text first, which needs no memory; then the program's message on a line of its own.
    m_out_of_memory = true;
    status = kStatusNoMemory;
    // Works from the holdings, so it comes before their block is released.
    m_text_written = pc::write_held_text(dos_services.holdings());
    dos_services.release(dos_services.holdings().block.load());
    try {
      dos_services.print(reinterpret_cast<const std::uint8_t*>("\n"), 1);
      dos_services.print(reinterpret_cast<const std::uint8_t*>(Err_NoMemory),
                         std::strlen(Err_NoMemory));
    } catch (const std::bad_alloc&) {
      // (A screen that cannot be written to is no end: the text is in its file.)
    }
  }
  // Reached after a lack of memory too, so neither pointer stays installed past the call.
  pc::install_pc(nullptr);
  pc::install_dos_services(nullptr);
  return status;
}

int Run::program(pc::DosServices& dos_services, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.push_back("qx_read");
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once words is complete, since its growth could move the strings.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return program(dos_services, static_cast<int>(words.size()), argv.data());
}

}  // namespace app
