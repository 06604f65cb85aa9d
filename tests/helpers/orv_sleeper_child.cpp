// A child process for the process-helper tests to find and kill. It ends by
// itself after a minute so that a failed test never leaves it behind.
#include <chrono>
#include <thread>

int main() {
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
