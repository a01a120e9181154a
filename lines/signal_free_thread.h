// A thread of a line source's own (reading a session's chunks, running an acquisition): it
// starts with every signal blocked, so that the signals that end reception stay the program's
// and never land on it.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace lines {

template <class... Args>
std::thread signal_free_thread(Args&&... args) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::thread thread(std::forward<Args>(args)...);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

}  // namespace lines
