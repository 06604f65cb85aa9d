/*
 * Builds, takes apart and fits the lines of the manager protocol. Outgoing values pass through
 * Sanitize or SqlText so that no '|' or line break splits a line. Received lines are taken apart
 * by fixed position for their code and text, then split on '|' in two ways: keeping empty fields
 * for rows, dropping them for answers. ComposeFitted calls a caller's composer repeatedly,
 * trimming the longest text each round until the line fits kMaxLine.
 */
#include "common/line.h"

#include <algorithm>
#include <cstdio>

namespace orv {

std::string FormatV(const char* fmt, va_list ap) {
  va_list copy;
  // A va_list can be walked only once, so the first attempt uses a copy; ap stays intact for the
  // second pass when the text does not fit 512 bytes.
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  // A negative count means vsnprintf failed; the result is then empty.
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  // vsnprintf needs room for its terminating NUL, hence n + 1; the resize afterwards drops that
  // NUL from the string.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = FormatV(fmt, ap);
  va_end(ap);
  return s;
}

std::string_view LineCode(std::string_view line) { return line.substr(0, std::min<std::size_t>(4, line.size())); }

std::string_view LineText(std::string_view line) {
  if (line.size() <= 5) return {};
  return line.substr(5);
}

bool HasCode(std::string_view line, std::string_view code) { return line.size() >= 4 && line.substr(0, 4) == code; }

std::string Sanitize(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '|' || c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

std::string SqlText(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : Sanitize(value)) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string ComposeFitted(const std::function<std::string(const std::vector<std::string>&)>& compose,
                          std::vector<std::string> texts, const LeadByteTable& leads) {
  for (;;) {
    std::string line = compose(texts);
    if (line.size() <= kMaxLine) return line;
    // Each round cuts the longest text by the excess: a 2100-character line is 53 over, so a
    // 300-character text keeps 247 before boundary adjustment. The line is composed again because
    // its length need not shrink one for one.
    std::size_t over = line.size() - kMaxLine;
    auto longest = std::max_element(texts.begin(), texts.end(),
                                    [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    // When every text is already empty, nothing more can be cut, and the empty result tells the
    // caller that the line cannot fit.
    if (longest == texts.end() || longest->empty()) return {};
    std::size_t cut = std::min(over, longest->size());
    std::size_t keep = longest->size() - cut;
    for (;;) {
      // Never half of a double-byte character, and never a dangling escape
      // backslash, at the end of a shortened text.
      keep = CharBoundary(*longest, keep, leads);
      std::size_t backslashes = 0;
      while (keep > backslashes && (*longest)[keep - 1 - backslashes] == '\\') ++backslashes;
      // An odd run of backslashes means the last one would escape whatever follows the cut. It is
      // dropped and the character boundary is checked again, until both rules hold.
      if (backslashes % 2 == 0) break;
      --keep;
    }
    longest->resize(keep);
  }
}

int SplitFields(std::string_view text, std::vector<std::string>* fields, std::size_t max_fields) {
  fields->clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t bar = text.find('|', start);
    std::string_view field = text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    // Fields past max_fields are still scanned but not stored.
    if (fields->size() < max_fields) {
      std::string f;
      f.reserve(field.size());
      for (char c : field) {
        if (c != '\r' && c != '\n') f += c;
      }
      fields->push_back(std::move(f));
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return static_cast<int>(fields->size());
}

const std::string& FieldAt(const std::vector<std::string>& fields, std::size_t i) {
  // A static empty string lets a reference be returned for a field the row lacks.
  static const std::string kEmpty;
  return i < fields.size() ? fields[i] : kEmpty;
}

std::vector<std::string> SplitAnswer(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == '|') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != '|') ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace orv
