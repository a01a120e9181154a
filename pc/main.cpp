/*
 * Passes the command line to pc::launch and exits with its result.
 */
#include "pc/launcher.h"

int main(int argc, char** argv) {
  return pc::launch(argc, argv);
}
