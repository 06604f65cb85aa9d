/*
 * Builds dated log file names, splits keyword lists, chooses how a line's bytes group into
 * characters, and tests one line against one rule's keywords and excluded words. LineMatcher folds
 * its words at construction, once per reading when case is ignored, so Match only selects the list
 * that fits the line's reading. The one-argument Match derives that reading and the fold itself,
 * while callers serving many rules compute them once and pass them in.
 */
#include "agent/monitors/log_scan.h"

#include <algorithm>

namespace orv {

namespace {

// The last two decimal digits of value (of its non-negative residue).
void AppendTwo(std::string* out, std::int64_t value) {
  // The double modulo maps negatives to a non-negative residue: -7 % 100 is -7, plus 100 is 93, so
  // the output is "93".
  value = ((value % 100) + 100) % 100;
  out->push_back(static_cast<char>('0' + value / 10));
  out->push_back(static_cast<char>('0' + value % 10));
}

// True when needle occurs in haystack starting on a character boundary of
// haystack as reading has it.
bool Contains(std::string_view haystack, const std::string& needle, LineReading reading,
              const LeadByteTable* leads) {
  // The UTF-8 search ignores the lead-byte table; the host search uses it to skip starts inside
  // double-byte characters.
  const std::size_t at = reading == LineReading::kUtf8 ? FindAtUtf8CharStart(haystack, needle)
                                                        : FindAtCharStart(haystack, needle, leads);
  return at != std::string_view::npos;
}

}  // namespace

std::string BuildDatedName(std::string_view path, const std::tm& local) {
  std::string out;
  for (std::size_t i = 0; i < path.size() && out.size() < kLogNameLimit; ++i) {
    char c = path[i];
    // A '%' at the very end gets code '\0' and is copied as is by the default case.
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
      // The continue skips the extra ++i, since only one byte was used.
      default: out.push_back(c); continue;
    }
    ++i;  // the code letter
  }
  return out;
}

std::vector<std::string> SplitWordList(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  // The <= lets the piece after the last ';' be taken. For example, "a;;b;" gives "a" and "b"; an
  // empty text gives no words and ends with start at 1.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

LineReading ReadingOf(std::string_view line, bool capped, const LeadByteTable* leads) {
  // Without a lead table, every line keeps the host reading.
  return leads != nullptr && IsUtf8(line, capped) ? LineReading::kUtf8 : LineReading::kHost;
}

void FoldLine(std::string_view line, LineReading reading, const LeadByteTable* leads, std::string* out) {
  // UTF-8 folding passes no lead table, so each byte is folded on its own.
  FoldCase(line, reading == LineReading::kUtf8 ? nullptr : leads, out);
}

LineMatcher::LineMatcher(std::vector<std::string> keywords, std::vector<std::string> excepts, int casecomp,
                         const LeadByteTable* leads)
    : keywords_(std::move(keywords)),
      excepts_(std::move(excepts)),
      ignore_case_(casecomp == 0),
      leads_(leads != nullptr ? FoldingLeads(*leads) : nullptr) {
  // When case matters, both readings search the same unfolded words.
  if (!ignore_case_) {
    utf8_keywords_ = keywords_;
    utf8_excepts_ = excepts_;
    return;
  }
  std::string folded;
  // Each word is folded twice: the UTF-8 copy is appended, and the host copy replaces the word in
  // place.
  auto fold = [&](std::vector<std::string>* words, std::vector<std::string>* utf8) {
    for (std::string& w : *words) {
      FoldLine(w, LineReading::kUtf8, leads_, &folded);
      utf8->push_back(folded);
      FoldLine(w, LineReading::kHost, leads_, &folded);
      w = folded;
    }
  };
  fold(&keywords_, &utf8_keywords_);
  fold(&excepts_, &utf8_excepts_);
}

const std::string* LineMatcher::Match(std::string_view line) const {
  if (keywords_.empty()) return nullptr;
  // A line at or beyond the cap may have its last character cut, so it is read as capped.
  const LineReading reading = ReadingOf(line, line.size() >= kLogLineCap, leads_);
  std::string folded;
  // folded stays empty when case matters; the three-argument Match then searches line itself.
  if (ignore_case_) FoldLine(line, reading, leads_, &folded);
  return Match(line, folded, reading);
}

const std::string* LineMatcher::Match(std::string_view line, std::string_view folded, LineReading reading) const {
  const std::string_view text = ignore_case_ ? folded : line;
  const bool utf8 = reading == LineReading::kUtf8;
  const std::vector<std::string>& keywords = utf8 ? utf8_keywords_ : keywords_;
  const std::vector<std::string>& excepts = utf8 ? utf8_excepts_ : excepts_;
  for (const std::string& keyword : keywords) {
    if (!Contains(text, keyword, reading, leads_)) continue;
    // The excluded words do not depend on the keyword: a line they exclude
    // for one keyword is excluded for all.
    bool excluded = std::any_of(excepts.begin(), excepts.end(),
                                [&](const std::string& word) { return Contains(text, word, reading, leads_); });
    // Only the first keyword found decides; later keywords are never tried.
    return excluded ? nullptr : &keyword;
  }
  return nullptr;
}

}  // namespace orv
