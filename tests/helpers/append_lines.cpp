// Test helper: append_lines <file> <count> <text>
// Appends <count> lines to <file>, each with one AppendToFile call, in the
// form that tests/platform/append_lines.h describes. Exit code 0 when every
// append succeeded, 2 when one failed, 1 on bad arguments.
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "../platform/append_lines.h"

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  long count = std::strtol(argv[2], nullptr, 10);
  if (count < 0) return 1;
  for (long i = 0; i < count; ++i) {
    if (!orv::platform::AppendToFile(argv[1], orv::test::AppendedLine(argv[3], static_cast<int>(i)))) return 2;
  }
  return 0;
}
