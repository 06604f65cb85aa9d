/*
 * Reads lines from a plain socket through the generic reader, and judges whether a read line is
 * usable.
 */
#include "common/line_reader.h"

namespace orv {

int ReadLine(platform::Socket& socket, std::string* line, std::size_t bound, int timeout_ms) {
  return ReadLineFrom(socket, line, bound, timeout_ms);
}

bool IsWholeLine(const std::string& line, std::size_t bound) {
  return !line.empty() && (line.back() == '\n' || line.size() == bound);
}

}  // namespace orv
