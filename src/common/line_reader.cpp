#include "common/line_reader.h"

namespace orv {

int ReadLine(platform::Socket& socket, std::string* line, std::size_t bound, int timeout_ms) {
  line->clear();
  while (line->size() < bound) {
    char c = 0;
    std::size_t got = 0;
    platform::RecvStatus st = socket.Recv(&c, 1, timeout_ms, &got);
    if (st == platform::RecvStatus::kClosed) return line->empty() ? 0 : static_cast<int>(line->size());
    if (st != platform::RecvStatus::kData) return -1;
    line->push_back(c);
    if (c == '\n') break;
  }
  return static_cast<int>(line->size());
}

bool IsWholeLine(const std::string& line, std::size_t bound) {
  return !line.empty() && (line.back() == '\n' || line.size() == bound);
}

}  // namespace orv
