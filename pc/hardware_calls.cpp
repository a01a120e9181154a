// hw/dos.h's hardware calls: ports, vectors, BIOS, memory and keyboard, on the installed PC.
// Each reaches the PC through machine<>(), which shows the call to the PC's door first
// (Pc::called): a call added here names its kind there, or it has no PC to call. A read goes
// through Pc::program_in, the door's way for the polling's reads.
#include <cstdio>
#include <cstdlib>

#include "hw/dos.h"
#include "pc/dos_services.h"
#include "pc/given_table.h"
#include "pc/pc.h"

namespace pc {
namespace {
// Not owned: whoever installs a PC must keep it alive until another or null is installed, as
// run_program() does once the program has returned.
Pc* g_pc = nullptr;

// Aborts instead of returning, so current_pc() can hand out a reference without a failure value.
[[noreturn]] void no_pc() {
  std::fputs("pc: the program reached for the hardware, but no PC is installed\n", stderr);
  std::abort();
}
}  // namespace

void install_pc(Pc* pc) {
  g_pc = pc;
}

// Null when no PC is installed, where current_pc() would abort.
Pc* installed_pc() {
  return g_pc;
}

// Looked up anew by each hardware call below, so a newly installed PC takes effect at the next
// call.
Pc& current_pc() {
  if (g_pc == nullptr) no_pc();
  return *g_pc;
}

}  // namespace pc

namespace {

// The installed PC, shown the call first.
template <pc::ProgramCall kCall>
pc::Pc& machine(std::uint16_t port = 0, std::uint8_t value = 0) {
  pc::Pc& pc = pc::current_pc();
  pc.called<kCall>(port, value);
  return pc;
}

using Call = pc::ProgramCall;

}  // namespace

uint8_t inportb(uint16_t port) {
  // A read is shown to the door by program_in(), which lets a quiet one through at once.
  return pc::current_pc().program_in(port);
}
void outportb(uint16_t port, uint8_t value) {
  machine<Call::port_write>(port, value).out(port, value);
}

FarPtr dos_get_vector(uint8_t vector) {
  return machine<Call::vector_read>().get_vector(vector);
}
void dos_set_vector(uint8_t vector, FarPtr routine) {
  machine<Call::vector_write>().set_vector(vector, routine);
}
FarPtr routine_address(InterruptRoutine routine) {
  return machine<Call::routine_address>().routine_address(routine);
}
void chain_interrupt(FarPtr routine) {
  machine<Call::chain_interrupt>().chain_interrupt(routine);
}

uint16_t bios_equipment_list(void) {
  return machine<Call::equipment_list>().equipment_list();
}

uint16_t peek(uint16_t segment, uint16_t offset) {
  return machine<Call::memory_read>().peek(segment, offset);
}
void poke(uint16_t segment, uint16_t offset, uint16_t value) {
  machine<Call::memory_write>().poke(segment, offset, value);
}
FarPtr far_address(volatile void* object) {
  return machine<Call::far_address>().far_address(object);
}

uint8_t kbhit(void) {
  return machine<Call::key_test>().kbhit() ? 1 : 0;
}
uint8_t getch(void) {
  return machine<Call::key_read>().getch();
}
uint8_t break_pressed(void) {
  return machine<Call::break_test>().break_pressed() ? 1 : 0;
}

void reception_started(FileHandle file, const uint8_t* text, const uint16_t* count,
                       uint16_t lineLength) {
  pc::Pc& pc = machine<Call::reception_started>();
  pc::dos_services().keep_text(file, text, count, lineLength);
  if (pc::ProgramWatcher* watcher = pc.program_watcher()) {
    watcher->reception_started(pc.now());
  }
}
void frame_ended(uint8_t ending, const uint16_t* symTimes, uint8_t bitCnt) {
  pc::Pc& pc = machine<Call::frame_ended>();
  if (pc::ProgramWatcher* watcher = pc.program_watcher()) {
    watcher->frame_ended(pc.now(), ending, symTimes, bitCnt);
  }
}
void reception_ended(uint8_t ending) {
  pc::Pc& pc = machine<Call::reception_ended>();
  if (pc::ProgramWatcher* watcher = pc.program_watcher()) {
    watcher->reception_ended(pc.now(), ending);
  }
}

void declare_tick_routine(FarPtr counter, volatile uint16_t* sum, uint16_t step) {
  machine<Call::declare_tick_routine>().declare_tick_routine(counter, sum, step);
}
void declare_polling(const volatile uint16_t* counter, uint32_t count) {
  machine<Call::declare_polling>().declare_polling(counter, count);
}

uint8_t given_key_count(void) {
  const pc::GivenTable* table = machine<Call::given_table>().config().key_table;
  return table == nullptr ? 0 : static_cast<uint8_t>(table->keys.size());
}
uint8_t given_key_code(uint8_t index, double Seconds[10]) {
  const pc::GivenKey& key = machine<Call::given_table>().config().key_table->keys.at(index);
  for (std::size_t n = 0; n < 10; ++n) Seconds[n] = n < key.seconds.size() ? key.seconds[n] : 0;
  return key.view;
}
void given_window(double* low, double* high) {
  const pc::GivenTable& table = *machine<Call::given_table>().config().key_table;
  *low = table.window_low;
  *high = table.window_high;
}
