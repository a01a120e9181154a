// hw/dos.h's hardware calls: ports, vectors, BIOS, memory and keyboard, on the installed PC.
#include <cstdio>
#include <cstdlib>

#include "hw/dos.h"
#include "pc/dos_services.h"
#include "pc/pc.h"

namespace pc {
namespace {
Pc* g_pc = nullptr;

[[noreturn]] void no_pc() {
  std::fputs("pc: the program reached for the hardware, but no PC is installed\n", stderr);
  std::abort();
}
}  // namespace

void install_pc(Pc* pc) {
  g_pc = pc;
}

Pc* installed_pc() {
  return g_pc;
}

Pc& current_pc() {
  if (g_pc == nullptr) no_pc();
  return *g_pc;
}

}  // namespace pc

uint8_t inportb(uint16_t port) {
  return pc::current_pc().in(port);
}
void outportb(uint16_t port, uint8_t value) {
  pc::current_pc().out(port, value);
}

FarPtr dos_get_vector(uint8_t vector) {
  return pc::current_pc().get_vector(vector);
}
void dos_set_vector(uint8_t vector, FarPtr routine) {
  pc::current_pc().set_vector(vector, routine);
}
FarPtr routine_address(InterruptRoutine routine) {
  return pc::current_pc().routine_address(routine);
}
void chain_interrupt(FarPtr routine) {
  pc::current_pc().chain_interrupt(routine);
}

uint16_t bios_equipment_list(void) {
  return pc::current_pc().equipment_list();
}

uint16_t peek(uint16_t segment, uint16_t offset) {
  return pc::current_pc().peek(segment, offset);
}
void poke(uint16_t segment, uint16_t offset, uint16_t value) {
  pc::current_pc().poke(segment, offset, value);
}
FarPtr far_address(volatile void* object) {
  return pc::current_pc().far_address(object);
}

uint8_t kbhit(void) {
  return pc::current_pc().kbhit() ? 1 : 0;
}
uint8_t getch(void) {
  return pc::current_pc().getch();
}
uint8_t break_pressed(void) {
  return pc::current_pc().break_pressed() ? 1 : 0;
}

void reception_started(FileHandle file, const uint8_t* text, const uint16_t* count,
                       uint16_t lineLength) {
  pc::dos_services().keep_text(file, text, count, lineLength);
  pc::Pc& machine = pc::current_pc();
  if (pc::ProgramWatcher* watcher = machine.program_watcher()) {
    watcher->reception_started(machine.now());
  }
}
void frame_ended(uint8_t ending, const uint16_t* symTimes, uint8_t bitCnt) {
  pc::Pc& machine = pc::current_pc();
  if (pc::ProgramWatcher* watcher = machine.program_watcher()) {
    watcher->frame_ended(machine.now(), ending, symTimes, bitCnt);
  }
}
void reception_ended(uint8_t ending) {
  pc::Pc& machine = pc::current_pc();
  if (pc::ProgramWatcher* watcher = machine.program_watcher()) {
    watcher->reception_ended(machine.now(), ending);
  }
}

void declare_tick_routine(FarPtr counter, volatile uint16_t* sum, uint16_t step) {
  pc::current_pc().declare_tick_routine(counter, sum, step);
}
void declare_polling(const volatile uint16_t* counter, uint32_t count) {
  pc::current_pc().declare_polling(counter, count);
}

uint8_t given_key_count(void) {
  const pc::GivenTable* table = pc::current_pc().config().key_table;
  return table == nullptr ? 0 : static_cast<uint8_t>(table->keys.size());
}
uint8_t given_key_code(uint8_t index, double Seconds[10]) {
  const pc::GivenKey& key = pc::current_pc().config().key_table->keys.at(index);
  for (std::size_t n = 0; n < 10; ++n) Seconds[n] = n < key.seconds.size() ? key.seconds[n] : 0;
  return key.view;
}
void given_window(double* low, double* high) {
  const pc::GivenTable& table = *pc::current_pc().config().key_table;
  *low = table.window_low;
  *high = table.window_high;
}
