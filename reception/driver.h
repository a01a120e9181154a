// The program driver: start-up, the capture loop, shutdown.
#ifndef QX_RECEPTION_DRIVER_H
#define QX_RECEPTION_DRIVER_H

#include <stdint.h>

// The program's main: returns the exit status.
int QxMain(int argc, char* argv[]);

// "Недостаточно памяти\n" (code page 866): the text buffer cannot be allocated.
extern const char Err_NoMemory[];

// 1 when argv holds exactly one non-empty name; a name that fits is copied into fName.
uint8_t ParseCommandLine(uint16_t argc, char* argv[], char* fName);
// The usage screen.
void Usage(void);

#endif  // QX_RECEPTION_DRIVER_H
