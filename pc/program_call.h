// The program's calls into the machine, one for each service of hw/dos.h, as the PC tells them
// apart. Every call the program makes reaches the PC through Pc::called() first
// (pc/hardware_calls.cpp, pc/dos_calls.cpp): the one place where the watches on the program
// see it. What each kind of call is to them is said in one switch over this list
// (DeclaredJump::program_called, DeclaredJump::routine_called), which the compiler checks is
// whole: a service added here is a build error until the watches have been told what it does.
#pragma once

#include <cstdint>

namespace pc {

enum class ProgramCall : std::uint8_t {
  port_read,             // inportb
  port_write,            // outportb
  vector_read,           // dos_get_vector
  vector_write,          // dos_set_vector
  routine_address,       // routine_address
  chain_interrupt,       // chain_interrupt
  equipment_list,        // bios_equipment_list
  memory_read,           // peek
  memory_write,          // poke
  far_address,           // far_address
  key_test,              // kbhit
  key_read,              // getch
  break_test,            // break_pressed
  dos_service,           // con_printf, file_create, file_write, file_close, mem_calloc, mem_free
  reception_started,     // reception_started
  frame_ended,           // frame_ended
  reception_ended,       // reception_ended
  declare_polling,       // declare_polling
  declare_tick_routine,  // declare_tick_routine
  given_table,           // given_key_count, given_key_code, given_window
};

}  // namespace pc
