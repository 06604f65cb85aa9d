#include "agent/monitors/log_scan.h"

#include <algorithm>

namespace orv {

namespace {

// The last two decimal digits of value (of its non-negative residue).
void AppendTwo(std::string* out, std::int64_t value) {
  value = ((value % 100) + 100) % 100;
  out->push_back(static_cast<char>('0' + value / 10));
  out->push_back(static_cast<char>('0' + value % 10));
}

bool Contains(std::string_view haystack, const std::string& needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::string BuildDatedName(std::string_view path, const std::tm& local) {
  std::string out;
  for (std::size_t i = 0; i < path.size() && out.size() < kLogNameLimit; ++i) {
    char c = path[i];
    char code = (c == '%' && i + 1 < path.size()) ? path[i + 1] : '\0';
    switch (code) {
      case 'Y': {
        // 64-bit: a clock value near the end of int cannot overflow.
        const std::int64_t year = ((local.tm_year + std::int64_t{1900}) % 10000 + 10000) % 10000;
        AppendTwo(&out, year / 100);
        AppendTwo(&out, year % 100);
        break;
      }
      case 'y': AppendTwo(&out, local.tm_year + std::int64_t{1900}); break;
      case 'm': AppendTwo(&out, local.tm_mon + std::int64_t{1}); break;
      case 'd': AppendTwo(&out, local.tm_mday); break;
      case 'H': AppendTwo(&out, local.tm_hour); break;
      case 'M': AppendTwo(&out, local.tm_min); break;
      default: out.push_back(c); continue;
    }
    ++i;  // the code letter
  }
  return out;
}

std::vector<std::string> SplitWordList(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

LineMatcher::LineMatcher(std::vector<std::string> keywords, std::vector<std::string> excepts, int casecomp)
    : keywords_(std::move(keywords)), excepts_(std::move(excepts)), ignore_case_(casecomp == 0) {
  if (ignore_case_) {
    for (std::string& k : keywords_) k = LowerAscii(k);
    for (std::string& e : excepts_) e = LowerAscii(e);
  }
}

const std::string* LineMatcher::Match(std::string_view line) const {
  if (keywords_.empty()) return nullptr;
  std::string lowered;
  if (ignore_case_) {
    lowered = LowerAscii(line);
    line = lowered;
  }
  for (const std::string& keyword : keywords_) {
    if (!Contains(line, keyword)) continue;
    bool excluded = std::any_of(excepts_.begin(), excepts_.end(),
                                [&](const std::string& word) { return Contains(line, word); });
    if (!excluded) return &keyword;
  }
  return nullptr;
}

void LineSplitter::Feed(std::string_view bytes, const Sink& sink) {
  for (char c : bytes) {
    ++pending_consumed_;
    if (c == '\n') {
      std::size_t consumed = pending_consumed_;
      pending_consumed_ = 0;
      sink(text_, consumed);
      text_.clear();
      continue;
    }
    if (c != '\r') text_.push_back(c);
    if (pending_consumed_ == kLogLinePiece) {
      pending_consumed_ = 0;
      sink(text_, kLogLinePiece);
      text_.clear();
    }
  }
}

void LineSplitter::Flush(const Sink& sink) {
  if (pending_consumed_ == 0) return;
  std::size_t consumed = pending_consumed_;
  pending_consumed_ = 0;
  sink(text_, consumed);
  text_.clear();
}

}  // namespace orv
