// The four memory routines g++ may call even in freestanding code, as string instructions
// on the data segment (ES = DS).
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memset(void* destination, int value, size_t count) {
  void* to = destination;
  __asm__ volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
  return destination;
}

void* memcpy(void* destination, const void* source, size_t count) {
  void* to = destination;
  __asm__ volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(count) : : "memory");
  return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
  if ((uintptr_t)destination <= (uintptr_t)source ||
      (uintptr_t)destination >= (uintptr_t)source + count) {
    return memcpy(destination, source, count);
  }
  // Overlapping with the destination above: backwards, from the last byte.
  void* to = (uint8_t*)destination + count - 1;
  const void* from = (const uint8_t*)source + count - 1;
  __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
  return destination;
}

int memcmp(const void* first, const void* second, size_t count) {
  const uint8_t* a = (const uint8_t*)first;
  const uint8_t* b = (const uint8_t*)second;
  for (size_t i = 0; i < count; i++) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}
}
