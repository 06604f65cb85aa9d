// Test helper for the command job: job_output mixed | job_output long <marker>
// "mixed" prints a text with a quote, a backslash, a bar and two lines.
// "long" prints a 300-character line, then 2000 lines of 99 characters (far
// more than a pipe holds), then creates the marker file: the marker exists
// only when the reader drained the whole output.
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "mixed") == 0) {
    std::fputs("it's C:\\temp|x\nsecond\n", stdout);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "long") == 0) {
    std::string first(300, 'x');
    std::printf("%s\n", first.c_str());
    for (int i = 0; i < 2000; ++i) {
      std::string line(99, static_cast<char>('a' + i % 26));
      std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    std::FILE* marker = std::fopen(argv[2], "w");
    if (!marker) return 2;
    std::fclose(marker);
    return 0;
  }
  return 1;
}
