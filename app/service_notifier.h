// The service manager's notifications (systemd's sd_notify, through libsystemd), as one of the
// run's outputs, when the manager asks for them (NOTIFY_SOCKET): READY=1 once reception
// begins, the start-up checks passed; WATCHDOG=1 at the PC's seconds while reception runs, at
// least four times within the watchdog's time (WATCHDOG_USEC), so that a reader that hangs is
// restarted; STATUS= with each notice, for `systemctl status`; STOPPING=1 once reception is
// over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/output.h"

namespace app {

class ServiceNotifier final : public Output {
 public:
  // The notifier of a run the service manager started with notifications; null for any other
  // run. `notice` is set to one line when the manager asks for them and this program cannot
  // give them (built without libsystemd).
  static std::unique_ptr<ServiceNotifier> when_asked(std::string& notice);

  Hears hears() const override { return {.ticks = true}; }
  void reception_began(pc::Units at) override;
  void tick(pc::Units now) override;
  void notice(const std::string& line) override;
  void reception_over() override;

 private:
  explicit ServiceNotifier(std::uint64_t watchdog_us) : m_watchdog_us(watchdog_us) {}
  void notify(const std::string& state);

  std::uint64_t m_watchdog_us;  // 0: no watchdog
  bool m_receiving = false;
  std::int64_t m_fed_ns = 0;  // the host's clock when the watchdog was fed last
};

}  // namespace app
