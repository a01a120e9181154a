#include "reception/driver.h"

#include "decode/decode.h"
#include "decode/protocol.h"
#include "hw/dos.h"
#include "hw/lpt.h"
#include "hw/qx_tmr.h"
#include "hw/timer.h"
#include "reception/capture.h"

// Texts are code page 866.
uint16_t lineLngth = 80;
// "Ошибка открытия файла %s\n"
const char Err_OpenFile[] =
    "\216\350\250\241\252\240 \256\342\252\340\353\342\250\357 \344\240\251\253\240 %s\n";
// "Недостаточно памяти\n"
const char Err_NoMemory[] =
    "\215\245\244\256\341\342\240\342\256\347\255\256 \257\240\254\357\342\250\n";
// "Ошибка записи файла %s\n": the text did not reach the file (a full disk, a lost device).
const char Err_WriteFile[] =
    "\216\350\250\241\252\240 \247\240\257\250\341\250 \344\240\251\253\240 %s\n";

namespace {

const uint16_t kNameSize = 128;
const uint16_t kStringSize = 128;
const uint32_t kBufSpace = 60000;
// More keys than any keyboard buffer holds (the BIOS's has room for 15).
const uint16_t kMostKeysWaiting = 256;

// Exit statuses.
const int kStatusOk = 0;         // a normal end, and the usage screen
const int kStatusNoPort = 1;     // the PC has no printer port
const int kStatusFileError = 3;  // the output file cannot be created, written or closed
const int kStatusNoMemory = 4;   // the text buffer cannot be allocated

void Zero(char* area, uint16_t size) {
  for (uint16_t i = 0; i < size; i++) area[i] = 0;
}

uint16_t Length(const char* text) {
  uint16_t n = 0;
  while (text[n] != 0) n++;
  return n;
}

// Writes the buffer in lines of lineLngth bytes, each but the last followed by CR LF.
// 1 when every byte reached the file.
uint8_t WriteLines(FileHandle cfDST, TextBuffer* text, char* String) {
  const uint8_t* cursor = text->buffer;
  uint16_t left = text->bufCnt;
  uint8_t written = 1;
  while (left > lineLngth) {
    for (uint16_t i = 0; i < lineLngth; i++) String[i] = (char)cursor[i];
    String[lineLngth] = 13;
    String[lineLngth + 1] = 10;
    const uint16_t count = (uint16_t)(lineLngth + 2);
    if (file_write(cfDST, String, count) != count) written = 0;
    left = (uint16_t)(left - lineLngth);
    cursor += lineLngth;
  }
  if (left > 0 && file_write(cfDST, cursor, left) != left) written = 0;
  return written;
}

// What was typed during reception and not read (a key pressed while a frame was measured or
// during the wait after a line fault, an ESC among them) is taken out, so that the next
// program does not find it. (Bounded, should a keyboard say forever that a key is waiting.)
void DrainKeyboard(void) {
  for (uint16_t n = 0; n < kMostKeysWaiting && kbhit(); n++) getch();
}

}  // namespace

uint8_t ParseCommandLine(uint16_t argc, char* argv[], char* fName) {
  if (argc != 2) return 0;
  const char* name = argv[1];
  if (name[0] == 0) return 0;
  // A name that does not fit is not cut down to another file's name: fName stays empty
  // and the driver refuses it when it opens the file.
  if (Length(name) >= kNameSize) return 1;
  for (uint16_t i = 0; name[i] != 0; i++) fName[i] = name[i];
  return 1;
}

void Usage(void) {
  con_printf(
      "\217\340\250\245\254 \250 \256\342\256\241\340\240\246\245\255\250\245 "
      "\250\255\344\256\340\254\240\346\250\250, \257\245\340\245\244\240\242\240\245\254\256\251  "
      "\342\340\343\241\252\256\251\n");
  con_printf(
      "  \250\253\250 \257\340\250\341\342\240\242\252\256\251 \242 'QX'-\350\252\343 "
      "\257\256\341\253\245\244\256\242\240\342\245\253\354\255\353\254 \252\256\244\256\254.\n");
  con_printf(
      "  \217\256\244\240\251\342\245 \257\256\246\240\253\343\251\341\342\240 "
      "\341\250\243\255\240\253 TXD (\252\256\255\342. 6 \340\240\247'\245\254\240 "
      "\342\340\343\241\252\250\n");
  con_printf(
      "  \250\253\250 \257\340\250\341\342\240\242\252\250) \255\240 \252\256\255\342\240\252\342 "
      "13 \242\240\350\245\243\256 \257\256\340\342\240 LPT! \n\n");
  con_printf(
      "\224\256\340\254\240\342 \252\256\254\240\255\244\255\256\251 \341\342\340\256\252\250 - "
      "\n");
  con_printf("  qx_read.exe fileName\n");
  con_printf("   \243\244\245\n");
  con_printf(
      "     fileName - \255\240\247\242\240\255\250\245 \242\353\345\256\244\255\256\243\256 "
      "\342\245\252\341\342\256\242\256\243\256 \344\240\251\253\240\n");
  con_printf("\n");
  con_printf("\221\217\205\226\221\210\214\202\216\213\233:\n");
  con_printf(
      "  %c     \252\255\256\257\252\240 "
      "\242\252\253\356\347\245\255\250\357/\242\353\252\253\356\347\245\255\250\357 "
      "\257\256\244\341\242\245\342\252\250\n",
      5);
  con_printf(
      "  %c     \252\255\256\257\252\240 "
      "\242\252\253\356\347\245\255\250\357/\242\353\252\253\356\347\245\255\250\357 "
      "\244\250\255\240\254\250\252\240\n",
      1);
  con_printf("  %c     \342\340\343\241\252\240 \341\255\357\342\240\n", 30);
  con_printf("  %c     \342\340\343\241\252\240 \257\256\253\256\246\245\255\240\n", 31);
  con_printf(
      "  A,B   '\215\205\216\217\216\207\215\200\215\215\233\205' \341\250\254\242\256\253\353 "
      "(\256\255\250 \255\245 \341\256\256\342\242\245\342\341\342\242\343\356\342");
  con_printf(" \255\250 \256\244\255\256\251 \252\255\256\257\252\245)\n");
}

int QxMain(int argc, char* argv[]) {
  char fName[kNameSize];
  char String[kStringSize];
  symbol sArray[kTableEntries];
  TextBuffer text;
  CaptureData capture;
  volatile uint16_t timeCnt = 0;

  // 1. Zero-fill, limits.
  Zero(fName, kNameSize);
  Zero(String, kStringSize);
  text.buffer = 0;
  text.bufCnt = 0;
  text.bufSpace = kBufSpace;
  capture.max_T = (uint16_t)(kFrameEndSeconds / (double)deltaT);
  capture.maxBits = kMaxBits;

  // 2. The key code table, and the codes the machine was given in place of it, if any.
  BuildTable(sArray);
  if (given_key_count() != 0) TakeGivenTable(sArray);

  // 3. The command line.
  if (!ParseCommandLine((uint16_t)argc, argv, fName)) {
    Usage();
    return kStatusOk;
  }

  // 4, 5. The printer port.
  uint16_t EquipList = PrinterPortCount();
  if (EquipList == 0) {
    con_printf(
        "\215\240 \242\240\350\245\251 \254\240\350\250\255\245 \255\245\342\343 "
        "\257\340\250\255\342\245\340\255\353\345 \257\256\340\342\256\242 LPT!\n");
    return kStatusNoPort;
  }
  const uint16_t LPT = Lpt1BaseAddress();
  con_printf(
      "\n\n\200\244\340\245\341 \242\240\350\245\243\256 "
      "\250\341\257\256\253\354\247\343\245\254\256\243\256 \257\256\340\342\240 LPT1 - %X\n",
      LPT);

  // 6. The output file.
  const FileHandle cfDST = fName[0] != 0 ? file_create(fName) : (FileHandle)-1;
  if (cfDST < 0) {
    con_printf(Err_OpenFile, argv[1]);
    return kStatusFileError;
  }

  // 7. The text buffer.
  text.buffer = (uint8_t*)mem_calloc(1, (uint16_t)kBufSpace);
  if (text.buffer == 0) {
    con_printf("%s", Err_NoMemory);
    file_close(cfDST);
    return kStatusNoMemory;
  }

  // 8. The tick handler and its counter.
  SAVE_OLD_VECT();
  const FarPtr counter = far_address(&timeCnt);
  const uint16_t tcSegment = counter.segment;
  const uint16_t tcOffset = counter.offset;
  SET_VARS(tcSegment, tcOffset);

  // 9. Reception.
  text.bufCnt = 0;
  capture.LPT = LPT;
  capture.bitCnt = 0;
  capture.timeCnt = &timeCnt;
  capture.text = &text;
  capture.sArray = sArray;
  capture.String = String;
  reception_started(cfDST, text.buffer, &text.bufCnt, lineLngth);
  CaptureLoop(&capture);

  // Shutdown.
  RestoreTimer();
  RESTORE_OLD();
  uint8_t saved = WriteLines(cfDST, &text, String);
  if (!file_close(cfDST)) saved = 0;
  mem_free(text.buffer);
  int status = kStatusOk;
  if (!saved) {
    con_printf(Err_WriteFile, fName);
    status = kStatusFileError;
  }
  DrainKeyboard();
  return status;
}
