/*
 * Hands the command line to launch(), whose status becomes the process's exit code.
 */
#include "app/launcher.h"

int main(int argc, char** argv) {
  return app::launch(argc, argv);
}
