// The program's entry on DOS: the command tail as argc and argv, then QxMain.
//
// The tail is the PSP's (length at 80h, text from 81h, in the code segment, which starts at
// the PSP), cut into words at spaces and tabs. argv[0] is the program's name.
#include "dos/dos.h"
#include "hw/dos.h"
#include "reception/driver.h"

#ifdef QX_DOS_PLAYBACK
#include "dos/playback.h"
#endif

namespace {

const uint16_t kTailLength = 0x80;
const uint16_t kTail = 0x81;
const int kTailSize = 128;
// Words kept: the program looks at one; more than two all give the usage screen.
const int kMaxWords = 3;

char tail[kTailSize];
char programName[] = "QX_READ";
char* arguments[kMaxWords + 2];

// The machine is too slow for the fast tick: the handler put the slow rate back and reception
// ended (dos/qx_tmr.asm). "\nСлишком медленный компьютер: прием прерван\n", code page 866.
const char kTooSlow[] =
    "\n\221\253\250\350\252\256\254 \254\245\244\253\245\255\255\353\251 "
    "\252\256\254\257\354\356\342\245\340: \257\340\250\245\254 "
    "\257\340\245\340\242\240\255\n";
const int kStatusTooSlow = 5;

uint8_t TailByte(uint16_t segment, uint16_t offset) {
  return (uint8_t)(peek(segment, offset) & 0xFF);
}

uint8_t IsBlank(char c) {
  return c == ' ' || c == '\t';
}

uint16_t CodeSegment(void) {
  uint16_t segment;
  __asm__("movw %%cs, %0" : "=r"(segment));
  return segment;
}

}  // namespace

extern "C" int dos_main(void) {
  const uint16_t psp = CodeSegment();
  uint16_t length = TailByte(psp, kTailLength);
  if (length > kTailSize - 1) length = kTailSize - 1;
  for (uint16_t i = 0; i < length; i++) tail[i] = (char)TailByte(psp, (uint16_t)(kTail + i));
  tail[length] = 0;

  int argc = 0;
  arguments[argc++] = programName;
  for (uint16_t i = 0; tail[i] != 0 && tail[i] != '\r' && argc <= kMaxWords;) {
    if (IsBlank(tail[i])) {
      i++;
      continue;
    }
    arguments[argc++] = &tail[i];
    while (tail[i] != 0 && tail[i] != '\r' && !IsBlank(tail[i])) i++;
    if (tail[i] == 0) break;
    tail[i++] = 0;
  }
  arguments[argc] = 0;

  int status = QxMain(argc, arguments);
  if (dos_timer_starved()) {
    // Said after the text has been written; a file that could not be written says so first.
    con_printf("%s", kTooSlow);
    if (status == 0) status = kStatusTooSlow;
  }
#ifdef QX_DOS_PLAYBACK
  PlaybackReport();
#endif
  return status;
}
