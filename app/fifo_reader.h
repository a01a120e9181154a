// An output that names a FIFO (QX_EVENTS, QX_RECORD) is opened once the FIFO has a reader:
// the program does not start before, so that a reader that comes late misses nothing, and
// one line says what it waits for. The wait is before the line is opened and after the
// terminal and the signals are set, so that ESC, Ctrl-C and SIGTERM end it as they end any
// wait before reception.
#pragma once

#include <functional>
#include <string>

namespace app {

// A line said before an output waits for its FIFO's reader.
using FifoWaiting = std::function<void(const std::string& notice)>;

// What an output (`name`, as its lines name it: "QX_EVENTS='keys.fifo'") says while it waits.
std::string fifo_wait_notice(const std::string& name);

// Whether `path` names a FIFO.
bool names_fifo(const std::string& path);

// The FIFO `path` opened for writing (O_CLOEXEC, blocking): at once when it has a reader,
// else once one opens it, `waiting` told first (when given). -1 with errno set when it cannot
// be opened.
int open_fifo_for_writing(const std::string& path, const std::string& name,
                          const FifoWaiting& waiting);

}  // namespace app
