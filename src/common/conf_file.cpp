/*
 * Finds, reads and parses the one-line configuration file, then resolves its load-balancer
 * address. ReadConfData builds the path with ConfDataPath, reads the file's content and hands it
 * to ParseConfData. The parser strips a byte-order mark, keeps only the first line and splits it
 * into up to four fields. ReadConfData then replaces lb_address through ResolveLbAddress, while
 * lb_name keeps the text as written.
 */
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

std::string_view SkipByteOrderMark(std::string_view content) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (content.substr(0, kMark.size()) == kMark) content.remove_prefix(kMark.size());
  return content;
}

std::string ResolveLbAddress(const std::string& text, const platform::HostResolver& resolve, int timeout_ms,
                             const platform::WaitStop& stop) {
  return platform::AddressFor(text, resolve, timeout_ms, stop);
}

ConfData ParseConfData(std::string_view content) {
  content = SkipByteOrderMark(content);
  std::size_t end = content.find('\n');
  std::string_view line = content.substr(0, end);
  // A line longer than 2047 characters is cut here, and it then counts as unterminated even if its
  // line feed follows later; so a carriage return that ends up at the cut is kept.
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

  // Runs of '|' are skipped before each token and at most four tokens are taken: "7||c|lb|80|x"
  // gives 7, c, lb and 80, and x is ignored.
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
    // ParseInt32 is lenient, so a first field without a leading number gives node_id 0, while
    // node_id_text keeps the text.
    d.node_id = ParseInt32(tokens[0]);
    d.node_id_text = tokens[0];
  }
  if (tokens.size() > 1) d.customer_id = tokens[1];
  if (tokens.size() > 2) d.lb_name = d.lb_address = tokens[2];
  if (tokens.size() > 3) d.lb_port = ParseInt32(tokens[3]);
  return d;
}

bool ReadConfData(const std::string& program_folder, ConfData* out, const platform::HostResolver& resolve,
                  int timeout_ms) {
  std::string content;
  std::string path = ConfDataPath(program_folder);
  // A missing file or a failed read returns false before *out is touched, so the caller's previous
  // values stay.
  if (!platform::FileExists(path) || !platform::ReadFilePrefix(path, 4096, &content)) return false;
  *out = ParseConfData(content);
  // The lookup runs with the default stop, so only timeout_ms bounds it; a name that does not
  // resolve leaves lb_address empty while lb_name keeps it.
  out->lb_address = ResolveLbAddress(out->lb_name, resolve, timeout_ms);
  return true;
}

}  // namespace orv
