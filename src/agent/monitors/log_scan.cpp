#include "agent/monitors/log_scan.h"

#include <algorithm>

namespace orv {

namespace {

void AppendTwo(std::string* out, int value) {
  value = ((value % 100) + 100) % 100;
  out->push_back(static_cast<char>('0' + value / 10));
  out->push_back(static_cast<char>('0' + value % 10));
}

bool Contains(std::string_view haystack, const std::string& needle) {
  return haystack.find(needle) != std::string_view::npos;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string BuildDatedName(std::string_view path, const std::tm& local) {
  std::string out;
  for (std::size_t i = 0; i < path.size() && out.size() < kLogNameLimit; ++i) {
    char c = path[i];
    char code = (c == '%' && i + 1 < path.size()) ? path[i + 1] : '\0';
    switch (code) {
      case 'Y': {
        int year = local.tm_year + 1900;
        AppendTwo(&out, year / 100);
        AppendTwo(&out, year % 100);
        break;
      }
      case 'y': AppendTwo(&out, local.tm_year + 1900); break;
      case 'm': AppendTwo(&out, local.tm_mon + 1); break;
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

void FoldCase(std::string_view text, const LeadByteTable* leads, std::string* out) {
  out->resize(text.size());
  char* o = out->data();
  if (leads == nullptr) {
    for (std::size_t i = 0; i < text.size(); ++i) o[i] = FoldAscii(text[i]);
    return;
  }
  bool second = false;  // this byte ends a double-byte character
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (second) {
      o[i] = c;
      second = false;
    } else {
      second = (*leads)[static_cast<unsigned char>(c)];
      o[i] = FoldAscii(c);
    }
  }
}

LineMatcher::LineMatcher(std::vector<std::string> keywords, std::vector<std::string> excepts, int casecomp,
                         const LeadByteTable* leads)
    : keywords_(std::move(keywords)), excepts_(std::move(excepts)), ignore_case_(casecomp == 0), leads_(leads) {
  if (ignore_case_) {
    std::string folded;
    for (std::string& k : keywords_) {
      FoldCase(k, leads_, &folded);
      k = folded;
    }
    for (std::string& e : excepts_) {
      FoldCase(e, leads_, &folded);
      e = folded;
    }
  }
}

const std::string* LineMatcher::Match(std::string_view line) const {
  if (keywords_.empty()) return nullptr;
  std::string folded;
  if (ignore_case_) FoldCase(line, leads_, &folded);
  return Match(line, folded);
}

const std::string* LineMatcher::Match(std::string_view line, std::string_view folded) const {
  const std::string_view text = ignore_case_ ? folded : line;
  for (const std::string& keyword : keywords_) {
    if (!Contains(text, keyword)) continue;
    // The excluded words do not depend on the keyword: a line they exclude
    // for one keyword is excluded for all.
    bool excluded = std::any_of(excepts_.begin(), excepts_.end(),
                                [&](const std::string& word) { return Contains(text, word); });
    return excluded ? nullptr : &keyword;
  }
  return nullptr;
}

}  // namespace orv
