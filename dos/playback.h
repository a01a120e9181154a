// The test build's line: recorded runs played back on the status port, timed by the 8253's
// channel 2 (its own clock, untouched by the program's use of channel 0 and the interrupts).
#ifndef QX_DOS_PLAYBACK_H
#define QX_DOS_PLAYBACK_H

#include <stdint.h>

// LPT1's status port as the test sets it up (LPT1 at 378h).
const uint16_t kPlaybackStatusPort = 0x379;

// One read of the status port: bit 4 is the recorded line at this moment (the other bits
// read 1, as an idle port's do). The first read starts the recording.
uint8_t PlaybackStatus(void);
// 1 once the whole recording has been played, until the program has read the ESC that the
// test build then has waiting (PlaybackEscRead).
uint8_t PlaybackEscWaiting(void);
void PlaybackEscRead(void);
// Writes QXSTACK.TXT: the deepest stack use seen and the stack's size, in bytes; and
// QXPOLL.TXT: the latest the program saw the fall that begins a frame, the latest it saw any
// other change of the line (both in 8253 clocks), and the number of runs it missed whole.
void PlaybackReport(void);

#endif  // QX_DOS_PLAYBACK_H
