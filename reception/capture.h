// The capture loop: waits for frames, measures their runs, hands them to decoding.
#ifndef QX_RECEPTION_CAPTURE_H
#define QX_RECEPTION_CAPTURE_H

#include <stdint.h>

#include "decode/decode.h"

// The driver's data that the loop works on.
struct CaptureData {
  uint16_t LPT;                  // base I/O address of the port
  uint16_t max_T;                // run-length limit in ticks (400)
  uint8_t maxBits;               // highest bitCnt at which a level change is still stored (10)
  uint8_t bitCnt;                // runs stored for the current frame
  uint16_t symTimes[kRunSlots];  // the runs of one frame, 0 after the last
  volatile uint16_t* timeCnt;    // the tick counter the handler advances
  TextBuffer* text;
  const symbol* sArray;
  char* String;
};

// Runs until ESC, a full buffer, a line stuck low for 10 s after a line fault, or a break.
void CaptureLoop(CaptureData* data);

#endif  // QX_RECEPTION_CAPTURE_H
