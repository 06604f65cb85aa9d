/*
 * Reads the agent's daily log files in a folder as one flat list of messages and checks that list.
 * LogMessages takes files whose names start with "Kestrova_" and end in ".log" and sorts them by
 * path. It reads each file's lines in turn, drops a trailing '\r' and removes a leading bracketed
 * stamp. ContainsInOrder and CountOf only read the list it returns.
 */
#include "fakes/log_lines.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace orv::test {

std::vector<std::string> LogMessages(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  // With the error code, a missing or unreadable folder gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind("Kestrova_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::size_t close = line.find("] ");
      // A line counts as stamped only when it starts with '[', its first "] " sits at index 20 and
      // a message follows, so the message starts at index 22. Any other line, including a stamp
      // with nothing after it, is kept whole.
      out.push_back(line.size() > 22 && line[0] == '[' && close == 20 ? line.substr(22) : line);
    }
  }
  return out;
}

bool ContainsInOrder(const std::vector<std::string>& messages, const std::vector<std::string>& wanted) {
  std::size_t w = 0;
  for (const std::string& m : messages) {
    // Matching is greedy and each message advances at most one wanted entry. For messages {a, b,
    // a} and wanted {a, a}, w goes 1, 1, 2, so the result is true.
    if (w < wanted.size() && m == wanted[w]) ++w;
  }
  return w == wanted.size();
}

int CountOf(const std::vector<std::string>& messages, const std::string& text) {
  return static_cast<int>(std::count(messages.begin(), messages.end(), text));
}

}  // namespace orv::test
