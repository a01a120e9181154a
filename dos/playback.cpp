// The test build's line: the runs of dos_playback_line.h (made by qx_dos_playback from the
// same line the Linux build replays) on bit 4 of the status port.
#include "dos/playback.h"

#include "dos/dos.h"
#include "dos_playback_line.h"  // kPlaybackRuns, kPlaybackRunCount
#include "hw/dos.h"

namespace {

const uint16_t kPitChannel2 = 0x42;
const uint16_t kPitControl = 0x43;
const uint8_t kChannel2RateGenerator = 0xB4;  // channel 2, low then high byte, mode 2, binary
const uint8_t kLatchChannel2 = 0x80;
const uint16_t kSystemControl = 0x61;  // bit 0: channel 2's gate, bit 1: the speaker
const uint8_t kStatusHigh = 0xFF;
const uint8_t kStatusLow = 0xEF;

uint8_t started = 0;
uint16_t lastCount = 0;
uint32_t elapsed = 0;  // channel 2 clocks since the first read
uint32_t runEnd = 0;   // when the current run ends
uint16_t run = 0;      // the current run; even runs are high
uint8_t level = 1;

// How late the program's reads see the line change, in channel 2 clocks: the latest seen of
// the fall that begins a frame (found by an idle pass), and of the other changes (found by the
// passes that measure a frame). A run is measured short or long by the two lateness at its
// ends, give or take a tick.
// A high run at least this long is idle before a frame (the frame's end takes 8 ms).
const uint32_t kIdleRun = 9546;  // 8 ms
uint32_t lateIdle = 0;
uint32_t lateFrame = 0;
uint16_t missed = 0;  // changes that came and went between two reads
uint8_t status = kStatusHigh;
uint8_t escRead = 0;  // the ESC after the recording has been read
// Clocks added to each idle stretch, from the word QXTEST P leaves at 0040:00F6h (0 without
// it): the speed sweep moves each frame's start against the program's idle passes with it.
uint16_t idleShift = 0;
const uint16_t kBdaSegment = 0x40;
const uint16_t kIcaPhase = 0xF6;

// One run's length: the table lives in the code segment.
uint32_t RunLength(uint16_t n) {
  uint32_t clocks;
  __asm__("movl %%cs:(%1), %0" : "=r"(clocks) : "r"(&kPlaybackRuns[n]));
  return clocks;
}

// Channel 2 counts down from 65536, one per clock (1 193 182 Hz), and starts over.
uint16_t Channel2(void) {
  PortOut(kPitControl, kLatchChannel2);
  const uint8_t low = PortIn(kPitChannel2);
  const uint8_t high = PortIn(kPitChannel2);
  return (uint16_t)(low | (high << 8));
}

__attribute__((noinline)) void Start(void) {
  PortOut(kSystemControl, (uint8_t)((PortIn(kSystemControl) & 0xFC) | 0x01));
  PortOut(kPitControl, kChannel2RateGenerator);
  PortOut(kPitChannel2, 0);
  PortOut(kPitChannel2, 0);
  lastCount = Channel2();
  idleShift = peek(kBdaSegment, kIcaPhase);
  runEnd = RunLength(0) + idleShift;
  started = 1;
}

// The line has changed since the last read: on to the run now in force (after its last run
// the line stays as it was, idle), noting how late this read is.
__attribute__((noinline)) void NextRuns(void) {
  uint8_t changes = 0;
  uint32_t late = 0;
  uint8_t afterIdle = 0;
  while (run < kPlaybackRunCount && elapsed >= runEnd) {
    late = elapsed - runEnd;
    afterIdle = level == 1 && RunLength(run) >= kIdleRun ? 1 : 0;
    run++;
    if (run == kPlaybackRunCount) break;
    level ^= 1;
    runEnd += RunLength(run);
    if (level == 1 && RunLength(run) >= kIdleRun) runEnd += idleShift;
    changes++;
  }
  if (changes > 1) missed++;
  if (changes == 1) {
    uint32_t* latest = afterIdle ? &lateIdle : &lateFrame;
    if (late > *latest) *latest = late;
  }
  status = level ? kStatusHigh : kStatusLow;
}

void PutDecimal(char* text, uint16_t* length, uint32_t value) {
  char digits[10];
  uint16_t count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) text[(*length)++] = digits[--count];
}

}  // namespace

// Called on every pass of the program's loop, and timed with it: the way through, while the
// run goes on, is kept short (a latch, two reads, a subtraction, a comparison).
uint8_t PlaybackStatus(void) {
  if (!started) Start();
  // Read at least once every 55 ms (65536 clocks), which the program's polling is.
  const uint16_t count = Channel2();
  elapsed += (uint16_t)(lastCount - count);
  lastCount = count;
  if (elapsed < runEnd || run >= kPlaybackRunCount) return status;
  NextRuns();
  return status;
}

uint8_t PlaybackEscWaiting(void) {
  return run >= kPlaybackRunCount && !escRead ? 1 : 0;
}

void PlaybackEscRead(void) {
  escRead = 1;
}

namespace {

void WriteReport(const char* name, const char* text, uint16_t length) {
  const FileHandle report = file_create(name);
  if (report < 0) return;
  file_write(report, text, length);
  file_close(report);
}

}  // namespace

void PlaybackReport(void) {
  const uint8_t paint = (uint8_t)(uintptr_t)dos_stack_paint;
  const uint8_t* bottom = (const uint8_t*)__stack_bottom;
  const uint8_t* top = (const uint8_t*)__stack_top;
  const uint8_t* used = bottom;
  while (used < top && *used == paint) used++;
  char text[32];
  uint16_t length = 0;
  PutDecimal(text, &length, (uint32_t)(top - used));
  text[length++] = ' ';
  PutDecimal(text, &length, (uint32_t)(top - bottom));
  text[length++] = '\r';
  text[length++] = '\n';
  WriteReport("QXSTACK.TXT", text, length);

  length = 0;
  PutDecimal(text, &length, lateIdle);
  text[length++] = ' ';
  PutDecimal(text, &length, lateFrame);
  text[length++] = ' ';
  PutDecimal(text, &length, missed);
  text[length++] = '\r';
  text[length++] = '\n';
  WriteReport("QXPOLL.TXT", text, length);
}
