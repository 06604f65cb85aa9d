// A child process for the process-helper tests to find and kill. It ends by
// itself after a minute (or after the seconds given as its one argument) so
// that a failed test never leaves it behind.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds <= 0 || seconds > 3600) seconds = 60;
  for (int i = 0; i < seconds * 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
