#include "common/conf_file.h"

#include <vector>

#include "common/numbers.h"
#include "platform/files.h"
#include "platform/net.h"

namespace orv {

std::string ConfDataPath(const std::string& program_folder) {
  return platform::JoinPath(platform::JoinPath(program_folder, "conf"), "confData.txt");
}

std::string LogFolder(const std::string& program_folder) { return platform::JoinPath(program_folder, "conf"); }

ConfData ParseConfData(std::string_view content) {
  std::size_t end = content.find('\n');
  std::string_view line = content.substr(0, end);
  if (line.size() > 2047) line = line.substr(0, 2047);
  bool ends_in_line_feed = end != std::string_view::npos && end <= 2047;
  // The line is a terminated text: a NUL byte ends it.
  std::size_t nul = line.find('\0');
  if (nul != std::string_view::npos) {
    line = line.substr(0, nul);
    ends_in_line_feed = false;
  }
  std::string text(line);
  // Text mode drops a carriage return that stands before the line feed.
  if (ends_in_line_feed && !text.empty() && text.back() == '\r') text.pop_back();

  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < text.size() && tokens.size() < 4) {
    while (i < text.size() && text[i] == '|') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != '|') ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  ConfData d;
  if (tokens.size() > 0) {
    d.node_id = ParseInt32(tokens[0]);
    d.node_id_text = tokens[0];
  }
  if (tokens.size() > 1) d.customer_id = tokens[1];
  if (tokens.size() > 2) d.lb_address = tokens[2];
  if (tokens.size() > 3) d.lb_port = ParseInt32(tokens[3]);
  return d;
}

bool ReadConfData(const std::string& program_folder, ConfData* out) {
  std::string content;
  std::string path = ConfDataPath(program_folder);
  if (!platform::FileExists(path) || !platform::ReadFilePrefix(path, 4096, &content)) return false;
  *out = ParseConfData(content);
  if (!platform::IsDottedIPv4(out->lb_address)) {
    platform::NetInit net;
    if (net.ok()) out->lb_address = platform::ResolveFirstIPv4(out->lb_address);
  }
  return true;
}

}  // namespace orv
