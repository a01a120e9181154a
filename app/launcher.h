// Boots qx_read on the machine the environment asks for.
#pragma once

namespace app {

// Runs the program with argv and the QX_ variables of the environment; returns the status.
int launch(int argc, char** argv);

}  // namespace app
