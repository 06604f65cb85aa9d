#include "agent/run/rt_requests.h"

#include <vector>

#include "common/numbers.h"

namespace orv {

std::string RequestArgument(std::string_view line) {
  if (line.size() <= 5) return {};
  std::string_view arg = line.substr(5);
  std::size_t lf = arg.find('\n');
  return std::string(arg.substr(0, lf));
}

CommandRequest ParseCommandRequest(std::string_view line) {
  std::string arg = RequestArgument(line);
  CommandRequest r;
  std::string cur;
  int bars = 0;
  for (char c : arg) {
    if (c == '|' && bars < 2) {
      if (bars == 0) r.id = ParseInt32(cur);
      else r.mode = ParseInt32(cur);
      ++bars;
      cur.clear();
    } else {
      cur += c;
    }
  }
  r.text = cur;
  return r;
}

TransferRequest ParseTransferRequest(std::string_view line) {
  std::string arg = RequestArgument(line);
  TransferRequest r;
  std::string cur;
  int bars = 0;
  for (char c : arg) {
    if (c != '|') {
      cur += c;
      continue;
    }
    switch (bars) {
      case 0: r.id = ParseInt32(cur); break;
      case 1: r.address = cur; break;
      case 2: r.port = ParseInt32(cur); break;
      case 3: r.remote_name = cur; break;
      default: break;  // a further bar discards what it ends
    }
    ++bars;
    cur.clear();
  }
  // The text after the last bar is the local path; fields that no bar
  // ended stay empty or 0.
  r.local_path = cur;
  return r;
}

}  // namespace orv
