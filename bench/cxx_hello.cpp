// The yardstick of start-up: a C++ hello world, linked as the build links a C++ program.
// `qx_read --version` is measured against it as whole processes (README, Replay speed).
#include <iostream>

int main() {
  std::cout << "hello, world\n";
  return 0;
}
