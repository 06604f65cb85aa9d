/*
 * Implements the bounded /proc readers. ReadFirstLine and ReadU64 build on ReadText, and KeyValue
 * splits a text with Lines and Words, then parses the second word with ParseU64.
 */
#include "platform/posix/proc_text.h"

#include <charconv>

#include "platform/files.h"

namespace orv::platform::proc {

std::optional<std::string> ReadText(const std::string& path, std::size_t max_bytes) {
  std::string out;
  // ReadFilePrefix fails only when the open fails, so a read error yields the bytes read before
  // it.
  if (!ReadFilePrefix(path, max_bytes, &out)) return std::nullopt;
  return out;
}

std::optional<std::string> ReadFirstLine(const std::string& path) {
  auto text = ReadText(path, 4096);
  if (!text) return std::nullopt;
  std::size_t end = text->find('\n');
  // With no line feed, the whole text of up to 4096 bytes is the line.
  if (end != std::string::npos) text->resize(end);
  return text;
}

std::optional<std::uint64_t> ParseU64(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  // from_chars takes no sign and reports overflow as an error: "  42 \n" gives 42, while "42kB",
  // "-1" and digits past 2^64-1 give nullopt.
  if (ec != std::errc() || ptr == text.data() + i) return std::nullopt;
  for (const char* p = ptr; p != text.data() + text.size(); ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return std::nullopt;
  }
  return value;
}

std::optional<std::uint64_t> ReadU64(const std::string& path) {
  auto line = ReadFirstLine(path);
  if (!line) return std::nullopt;
  return ParseU64(*line);
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    // A trailing line feed adds no empty last line, but inner ones do: "a\n\nb" gives "a", "",
    // "b".
    start = end + 1;
  }
  return out;
}

std::optional<std::uint64_t> KeyValue(std::string_view text, std::string_view key) {
  for (std::string_view line : Lines(text)) {
    std::vector<std::string_view> w = Words(line);
    // The first line whose first word equals the key decides: "MemTotal:  16384 kB" gives 16384.
    if (w.size() >= 2 && w[0] == key) return ParseU64(w[1]);
  }
  return std::nullopt;
}

std::string Under(const std::string& root, const std::string& path) {
  // A trailing slash on root is dropped, so "/tmp/r/" with "/proc/x" gives "/tmp/r/proc/x".
  if (root.empty() || root == "/") return path;
  if (root.back() == '/') return root.substr(0, root.size() - 1) + path;
  return root + path;
}

}  // namespace orv::platform::proc
