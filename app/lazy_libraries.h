// The libraries of the outputs that a run may not ask for, loaded the first time one of their
// functions is called: libmosquitto (QX_MQTT) and libsystemd (a service's NOTIFY_SOCKET). The
// program defines those functions itself, each calling its library's own, so that a run that
// publishes nothing and tells no service manager starts without them and what they need.
#pragma once

#include <string>

namespace app {

enum class LazyLibrary { mosquitto, systemd };

// Why the library cannot be loaded (one line that says what to install), loading it now if it
// was not yet; empty when it is loaded.
std::string lazy_library_failure(LazyLibrary library);

}  // namespace app
