// QX_RECORD: what pin 13 did, as a VCD in ns from the start of reception.
#pragma once

#include <cstdint>
#include <string>

#include "lines/vcd_writer.h"
#include "pc/host_time.h"
#include "pc/pc.h"

namespace app {

class LineRecorder final : public pc::LineWatcher {
 public:
  bool open(const std::string& path, std::uint8_t initial_level) {
    return m_writer.open(path, lines::TimeBase{1, 1'000'000'000}, initial_level);
  }
  void changed(pc::Units at, std::uint8_t level) override {
    if (m_ok) m_ok = m_writer.change(pc::ns_from_units(at), level);
  }
  bool close(pc::Units end) {
    const bool closed = m_writer.close(pc::ns_from_units(end));
    return m_ok && closed;
  }
  const std::string& error() const { return m_writer.error(); }

 private:
  lines::VcdWriter m_writer;
  bool m_ok = true;
};

}  // namespace app
