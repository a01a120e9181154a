// Boots qx_read on the machine the environment asks for.
#pragma once

namespace pc {

class ConsoleSink;
class Dos;
class Pc;

// Runs the program on `pc`, printing on `console`; returns its exit status. Ctrl-C and
// SIGTERM end reception through the program's own shutdown meanwhile.
int run_program(Pc& pc, ConsoleSink& console, int argc, char** argv);
// The same with the DOS services given (a console, and perhaps a shortage of memory).
int run_program(Pc& pc, Dos& dos, int argc, char** argv);

// Runs the program with argv and the QX_ variables of the environment; returns the status.
int launch(int argc, char** argv);

}  // namespace pc
