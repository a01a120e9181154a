// A log of the PC's port accesses while it is kept, for tests.
#pragma once

#include <vector>

#include "pc/pc.h"

namespace pc {

class PortLog final : public BusWatcher {
 public:
  explicit PortLog(Pc& pc) : m_pc(pc) { pc.watch_bus(this); }
  ~PortLog() override { m_pc.unwatch_bus(this); }
  PortLog(const PortLog&) = delete;
  PortLog& operator=(const PortLog&) = delete;

  void accessed(const PortAccess& access) override { m_accesses.push_back(access); }
  const std::vector<PortAccess>& accesses() const { return m_accesses; }
  void clear() { m_accesses.clear(); }

 private:
  Pc& m_pc;
  std::vector<PortAccess> m_accesses;
};

}  // namespace pc
