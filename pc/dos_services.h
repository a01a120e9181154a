// The emulated PC's DOS services: the console, the output file and the one allocation. The
// program reaches them through hw/dos.h's DOS calls (pc/dos_calls.cpp), which go to the
// instance installed here.
//
// The same for the emulated PC and for live capture; only the console sink differs.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "pc/console.h"
#include "pc/kept_text.h"

namespace pc {

// What the DOS services have handed the program, in plain words a signal handler may read at
// any moment: the block it allocated (its text buffer) and the descriptor of the file it
// created (its output file). Each is cleared before it is released or closed.
struct DosHoldings {
  std::atomic<std::uint8_t*> block{nullptr};
  std::atomic<std::size_t> block_bytes{0};
  std::atomic<int> file_fd{-1};
  static_assert(std::atomic<std::uint8_t*>::is_always_lock_free);
  static_assert(std::atomic<std::size_t>::is_always_lock_free);
  static_assert(std::atomic<int>::is_always_lock_free);
};

// The text in the block the program holds (its text buffer), written over the file it holds
// (its output file) from the start in the program's own lines, as its shutdown writes them:
// for a way out that cannot wait for the program's shutdown (a repeated signal, an
// allocation that failed under it). The buffer is zero-filled and no byte of text is 0, so
// the text is what comes before the first 0. Written at fixed offsets, the bytes are the same
// whether or not the program's shutdown had begun to write them. Async-signal-safe; false
// when there is nothing to write or the file refuses it.
bool write_held_text(const DosHoldings& holdings);

class DosServices {
 public:
  explicit DosServices(ConsoleSink& console) : m_console(console) {}
  ~DosServices();
  DosServices(const DosServices&) = delete;
  DosServices& operator=(const DosServices&) = delete;

  void print(const std::uint8_t* bytes, std::size_t count) { m_console.write(bytes, count); }

  // "wb": create or truncate. -1 when the file cannot be created.
  std::int16_t file_create(const char* name);
  // The host's name of a file the program names `name` (its bytes as they are while unset).
  using HostName = std::string (*)(std::string_view name);
  void name_files_by(HostName host_name) { m_host_name = host_name; }
  std::uint16_t file_write(std::int16_t handle, const void* data, std::uint16_t count);
  bool file_close(std::int16_t handle);
  // Why the first file call that failed did ("cannot create: No such file or directory",
  // "cannot write: ...", "cannot close: ..."); empty while none has.
  const std::string& file_error() const { return m_file_error; }
  // The text the program's shutdown will write to file `handle` (hw/dos.h's
  // reception_started), kept there as it grows by write_kept_text() until the file is closed
  // or the text's block released.
  void keep_text(std::int16_t handle, const std::uint8_t* text, const std::uint16_t* count,
                 std::uint16_t line_length);
  // What the text has gained goes to its file; false when no text is kept there (any more).
  bool write_kept_text() { return m_kept.write_new(); }

  // The block, or null when the allocation fails (or is made to fail).
  void* allocate(std::size_t bytes);
  void release(void* block);
  // For tests: allocations larger than this fail, as on a DOS machine short of memory.
  void limit_memory(std::size_t bytes) { m_memory_limit = bytes; }

  const DosHoldings& holdings() const { return m_holdings; }

 private:
  static constexpr int kMaxFiles = 4;
  // Keeps why a file call failed (errno), unless an earlier one has.
  void failed(const char* call);
  ConsoleSink& m_console;
  std::FILE* m_files[kMaxFiles] = {};
  std::size_t m_memory_limit = SIZE_MAX;
  DosHoldings m_holdings;
  KeptText m_kept;
  std::int16_t m_kept_handle = -1;
  const void* m_kept_block = nullptr;
  std::string m_file_error;
  HostName m_host_name = nullptr;
};

// The DOS services the program's DOS calls go to (console, file, allocation). Tests install
// their own; null means none, and a call then aborts. (pc/dos_calls.cpp shows each call to
// the installed PC first: a polling loop that calls a DOS service does something, and is
// never jumped over.)
void install_dos_services(DosServices* services);
DosServices& dos_services();

}  // namespace pc
