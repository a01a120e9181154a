// hw/dos.h's DOS calls (console, output file, allocation), each sent to the installed DOS
// services (pc/dos_services.h) through dos(), which shows the call to the installed PC's door
// first (Pc::called).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hw/dos.h"
#include "pc/dos_services.h"
#include "pc/pc.h"

namespace {

// The DOS services, the installed PC (where there is one) shown the call first.
pc::DosServices& dos() {
  if (pc::Pc* machine = pc::installed_pc()) machine->called<pc::ProgramCall::dos_service>();
  return pc::dos_services();
}

}  // namespace

void con_printf(const char* format, ...) {
  va_list args;
  // What the program prints most (a key's character, a text with no conversion in it) goes to
  // the screen as it is, as printf would put it.
  if (std::strcmp(format, "%c") == 0) {
    va_start(args, format);
    const auto byte = static_cast<std::uint8_t>(va_arg(args, int));
    va_end(args);
    pc::dos_services().print(&byte, 1);
    return;
  }
  if (std::strchr(format, '%') == nullptr) {
    pc::dos_services().print(reinterpret_cast<const std::uint8_t*>(format), std::strlen(format));
    return;
  }
  char text[512];
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof text) {
    dos().print(reinterpret_cast<const std::uint8_t*>(text), static_cast<std::size_t>(length));
    return;
  }
  std::vector<char> longer(static_cast<std::size_t>(length) + 1);
  va_start(args, format);
  std::vsnprintf(longer.data(), longer.size(), format, args);
  va_end(args);
  dos().print(reinterpret_cast<const std::uint8_t*>(longer.data()),
              static_cast<std::size_t>(length));
}

FileHandle file_create(const char* name) {
  return dos().file_create(name);
}

uint16_t file_write(FileHandle file, const void* data, uint16_t count) {
  return dos().file_write(file, data, count);
}

uint8_t file_close(FileHandle file) {
  return dos().file_close(file) ? 1 : 0;
}

void* mem_calloc(uint16_t count, uint16_t size) {
  return dos().allocate(static_cast<std::size_t>(count) * size);
}

void mem_free(void* block) {
  dos().release(block);
}
