// hw/dos.h's DOS calls (console, output file, allocation), each sent to the installed DOS
// services (pc/dos_services.h).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hw/dos.h"
#include "pc/dos_services.h"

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
    pc::dos_services().print(reinterpret_cast<const std::uint8_t*>(text),
                             static_cast<std::size_t>(length));
    return;
  }
  std::vector<char> longer(static_cast<std::size_t>(length) + 1);
  va_start(args, format);
  std::vsnprintf(longer.data(), longer.size(), format, args);
  va_end(args);
  pc::dos_services().print(reinterpret_cast<const std::uint8_t*>(longer.data()),
                           static_cast<std::size_t>(length));
}

FileHandle file_create(const char* name) {
  return pc::dos_services().file_create(name);
}

uint16_t file_write(FileHandle file, const void* data, uint16_t count) {
  return pc::dos_services().file_write(file, data, count);
}

uint8_t file_close(FileHandle file) {
  return pc::dos_services().file_close(file) ? 1 : 0;
}

void* mem_calloc(uint16_t count, uint16_t size) {
  return pc::dos_services().allocate(static_cast<std::size_t>(count) * size);
}

void mem_free(void* block) {
  pc::dos_services().release(block);
}
