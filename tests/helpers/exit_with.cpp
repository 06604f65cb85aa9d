// Test helper: exit_with <code>
// Ends at once with the given exit code.
#include <cstdlib>

int main(int argc, char** argv) { return argc == 2 ? std::atoi(argv[1]) : 1; }
