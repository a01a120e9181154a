#include <cstdio>
#include <new>
#include <system_error>

#include "app/launcher.h"
#include "app/run.h"

int main(int argc, char** argv) {
  // An allocation that fails before the program runs (or after it, the text written) ends it
  // as the program's own memory failure does; one under the program is the run's to handle.
  try {
    return app::launch(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("qx_read: not enough memory\n", stderr);
  } catch (const std::system_error& failure) {
    // A thread that cannot be started: the memory for its stack.
    if (failure.code() != std::errc::resource_unavailable_try_again) throw;
    std::fputs("qx_read: not enough memory (for a thread)\n", stderr);
  }
  return app::kStatusNoMemory;
}
