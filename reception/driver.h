// The program driver: start-up, the capture loop, shutdown.
#ifndef QX_RECEPTION_DRIVER_H
#define QX_RECEPTION_DRIVER_H

// The program's main: returns the exit status.
int QxMain(int argc, char* argv[]);

#endif  // QX_RECEPTION_DRIVER_H
