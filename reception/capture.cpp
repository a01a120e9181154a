#include "reception/capture.h"

#include "decode/protocol.h"
#include "hw/dos.h"
#include "hw/lpt.h"
#include "hw/qx_tmr.h"
#include "hw/timer.h"

namespace {

const uint8_t kEsc = 27;

// How the measurement of one frame ended.
enum FrameEnd {
  kFrameDone,    // the line stayed high for more than max_T: a complete frame
  kLineFault,    // the line stayed low for more than max_T
  kTooManyRuns,  // a level change after maxBits runs
};

// The counter is folded into the fault wait's count well before it stops at 65535.
const uint16_t kFoldAt = 0x4000;

// Measures the runs of a frame whose first low level has just been read. A pass is a read of
// the line and a comparison or two, and how late it sees a change sets how slow a PC may be:
// what it looks at is kept in locals (registers), not fetched through `d` after every read.
FrameEnd MeasureFrame(CaptureData* d, uint8_t oldBit) {
  volatile uint16_t* const timeCnt = d->timeCnt;
  const uint16_t max_T = d->max_T;
  const uint16_t LPT = d->LPT;
  declare_polling(timeCnt, (uint32_t)max_T + 1);
  for (;;) {
    const uint8_t newBit = ReadSignal(LPT);
    if (newBit != oldBit) {
      if (d->bitCnt > d->maxBits) return kTooManyRuns;
      d->symTimes[d->bitCnt] = *timeCnt;
      *timeCnt = 0;
      oldBit = newBit;
      d->bitCnt++;
    } else if (*timeCnt > max_T) {
      return oldBit == 0 ? kLineFault : kFrameDone;
    }
  }
}

// "?" on the screen and in the buffer; 0 when the buffer had no room.
uint8_t MarkMalformed(CaptureData* d) {
  con_printf("?");
  return AppendChecked(d->text, '?');
}

// After a line fault: 1 when the line returns to idle within the fault wait (10 s), 0 when it stays
// low (or the run is broken off).
uint8_t WaitForIdle(CaptureData* d) {
  const uint32_t faultTicks = (uint32_t)(kFaultWaitSeconds / deltaT);
  uint32_t waited = 0;
  *d->timeCnt = 0;
  for (;;) {
    declare_polling(d->timeCnt, faultTicks - waited < kFoldAt ? faultTicks - waited : kFoldAt);
    if (ReadSignal(d->LPT) == 1) return 1;
    const uint16_t ticks = *d->timeCnt;
    if (waited + ticks >= faultTicks) {
      reception_ended(kReceptionStuckLow);
      return 0;
    }
    if (ticks >= kFoldAt) {
      *d->timeCnt = 0;
      waited += ticks;
    }
    if (break_pressed()) {
      reception_ended(kReceptionBreak);
      return 0;
    }
  }
}

}  // namespace

void CaptureLoop(CaptureData* d) {
  for (;;) {
    // Idle pass.
    d->bitCnt = 0;
    if (break_pressed()) {
      reception_ended(kReceptionBreak);
      return;
    }
    if (kbhit()) {
      const uint8_t Key = getch();
      if (Key == kEsc) {
        reception_ended(kReceptionEsc);
        return;
      }
    }
    // The handler first, then the fast rate: until vector 08h names the handler, a fast
    // interrupt would go to the BIOS's routine, add a whole BIOS tick to the time of day, and,
    // where that routine and what hangs on it (INT 1Ch) take longer than a fast period, leave
    // the machine no time for anything else. The end of a frame and the shutdown undo the two
    // the other way round: the slow rate first, then the old vector.
    SET_NEW();
    SetTimer();
    const uint8_t newBit = ReadSignal(d->LPT);
    if (newBit == 1) continue;

    // A frame begins.
    *d->timeCnt = 0;
    switch (MeasureFrame(d, newBit)) {
      case kFrameDone:
        d->symTimes[d->bitCnt] = 0;
        RestoreTimer();
        RESTORE_OLD();
        frame_ended(kFrameComplete, d->symTimes, d->bitCnt);
        if (!DecodeFrame(d->sArray, d->symTimes, d->bitCnt, d->text, d->String)) {
          reception_ended(kReceptionBufferFull);
          return;
        }
        break;
      case kLineFault:
        frame_ended(kFrameLineFault, d->symTimes, d->bitCnt);
        if (!MarkMalformed(d)) {
          reception_ended(kReceptionBufferFull);
          return;
        }
        if (!WaitForIdle(d)) return;
        break;
      case kTooManyRuns:
        frame_ended(kFrameTooManyRuns, d->symTimes, d->bitCnt);
        if (!MarkMalformed(d)) {
          reception_ended(kReceptionBufferFull);
          return;
        }
        *d->timeCnt = 0;
        break;
    }
  }
}
