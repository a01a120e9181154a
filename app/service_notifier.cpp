/*
 * Tells the service manager how the run goes, in short state strings sent through libsystemd.
 * when_asked gives a notifier only when NOTIFY_SOCKET is set and the library loads. Between
 * reception_began and reception_over, tick feeds the watchdog; outside that time it sends nothing.
 */
#include "app/service_notifier.h"

#include <cstdlib>
#include <ctime>

#ifdef QX_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include "app/lazy_libraries.h"
#include "app/settings.h"

namespace app {
namespace {

// The monotonic clock does not jump when the host's date is set, so the time between two feedings
// stays true.
std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

std::unique_ptr<ServiceNotifier> ServiceNotifier::when_asked(std::string& notice) {
  if (std::getenv("NOTIFY_SOCKET") == nullptr) return nullptr;
#ifdef QX_HAVE_LIBSYSTEMD
  notice.clear();
  if (const std::string missing = lazy_library_failure(LazyLibrary::systemd); !missing.empty()) {
    notice =
        "NOTIFY_SOCKET: the service manager asks to be told when the program is ready, and "
        "libsystemd cannot be loaded: " +
        missing;
    return nullptr;
  }
  std::uint64_t watchdog_us = 0;
  // Zero or a negative result means no watchdog for this process; 0 is what tick takes as none.
  if (sd_watchdog_enabled(0, &watchdog_us) <= 0) watchdog_us = 0;
  return std::unique_ptr<ServiceNotifier>(new ServiceNotifier(watchdog_us));
#else
  notice =
      "NOTIFY_SOCKET: the service manager asks to be told when the program is ready, and "
      "this qx_read was built without libsystemd (install libsystemd-dev and build it "
      "again)";
  return nullptr;
#endif
}

void ServiceNotifier::notify(const std::string& state) {
#ifdef QX_HAVE_LIBSYSTEMD
  sd_notify(0, state.c_str());
#else
  (void)state;
#endif
}

void ServiceNotifier::reception_began(pc::Units) {
  m_receiving = true;
  notify("READY=1\nSTATUS=receiving");
  m_fed_ns = monotonic_ns();
}

void ServiceNotifier::tick(pc::Units) {
  if (!m_receiving || m_watchdog_us == 0) return;
  const std::int64_t now = monotonic_ns();
  // At most one feeding per quarter of the watchdog's time: with 20 s (20,000,000 us) ticks less
  // than 5 s after the last feeding send nothing.
  if (now - m_fed_ns < static_cast<std::int64_t>(m_watchdog_us) * 1000 / 4) return;
  m_fed_ns = now;
  notify("WATCHDOG=1");
}

void ServiceNotifier::notice(const std::string& line) {
  // One line, as standard error has it.
  notify("STATUS=" + printable_line(line));
}

void ServiceNotifier::reception_over() {
  m_receiving = false;
  notify("STOPPING=1");
}

}  // namespace app
