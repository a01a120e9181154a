// The fast tick as the capture loop has it while a frame is measured: the timer sped up and
// the tick handler counting into `timeCnt`, on the installed PC.
#pragma once

#include <cstdint>

#include "hw/dos.h"
#include "hw/qx_tmr.h"
#include "hw/timer.h"

class FastTick {
 public:
  explicit FastTick(volatile std::uint16_t& timeCnt) {
    const FarPtr counter = far_address(&timeCnt);
    SET_VARS(counter.segment, counter.offset);
    SAVE_OLD_VECT();
    SET_NEW();
    SetTimer();
  }
  ~FastTick() {
    RestoreTimer();
    RESTORE_OLD();
  }
  FastTick(const FastTick&) = delete;
  FastTick& operator=(const FastTick&) = delete;
};
