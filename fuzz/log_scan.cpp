// The log-file scanner: bytes fed in pieces give the same matches as the
// same bytes fed whole, and both give what a plain model gives (lines cut
// at line feeds and at the line cap, carriage returns dropped, each line
// tested against every rule by a plain walk over its character starts), so
// the fast keyword prefilter can never miss and a word counts only where it
// starts on a character boundary. The search by characters equals that walk
// for a needle cut from the input too. Consumed plus pending is always what
// was fed. The dated file name stays within its limit for any clock value.
// Case folding equals a plain walk by characters, and two texts are the
// same folded exactly when their folded copies are equal.
//
// Input: two header bytes (flags, cut seed), the rules up to the first
// 0xfe byte (rules split at 0xfd, each keyword list and except list split
// at 0xfc, words at ';'), then the log bytes.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "agent/monitors/log_scan.h"
#include "agent/monitors/log_scanner.h"
#include "check.h"
#include "common/fold_case.h"

namespace {

using Match = std::tuple<std::size_t, std::string, std::string>;

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// One rule for the model: its words as searched (folded when casecomp is 0).
struct ModelRule {
  std::vector<std::string> keywords, excepts;
  bool fold;
};

// Folding by characters: a double-byte character (a lead byte and the byte
// after it) keeps its second byte; a single-byte letter is lower-cased.
std::string FoldModel(std::string_view text, const orv::LeadByteTable* leads) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    out += lower(text[i]);
    if (leads && (*leads)[static_cast<unsigned char>(text[i])] && i + 1 < text.size()) out += text[++i];
    ++i;
  }
  return out;
}

// The first character start of text (walked from its start) where word
// (not empty) begins; npos when none.
std::size_t FirstAtCharStart(std::string_view text, std::string_view word, const orv::LeadByteTable* leads) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == word[0] && text.substr(i, word.size()) == word) return i;
    i += leads && (*leads)[static_cast<unsigned char>(text[i])] ? 2 : 1;
  }
  return std::string_view::npos;
}

// A line tested against every rule: the first keyword (folded when case is
// ignored) at a character start, unless an excluded word is at one too.
void Emit(std::string_view raw, const std::vector<ModelRule>& rules, const orv::LeadByteTable* leads,
          std::vector<Match>* out) {
  std::string line(raw);
  line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
  const std::string folded = FoldModel(line, leads);
  for (std::size_t r = 0; r < rules.size(); ++r) {
    const std::string& text = rules[r].fold ? folded : line;
    auto found = [&](const std::string& w) { return FirstAtCharStart(text, w, leads) != std::string_view::npos; };
    for (const std::string& k : rules[r].keywords) {
      if (!found(k)) continue;
      if (std::none_of(rules[r].excepts.begin(), rules[r].excepts.end(), found)) out->emplace_back(r, line, k);
      break;
    }
  }
}

// The scanner's contract written out plainly.
std::vector<Match> Model(std::string_view bytes, const std::vector<ModelRule>& rules, const orv::LeadByteTable* leads,
                         bool skipping, bool finish) {
  std::vector<Match> out;
  std::size_t i = 0;
  if (skipping) {
    const std::size_t lf = bytes.find('\n');
    i = lf == std::string_view::npos ? bytes.size() : lf + 1;
  }
  while (i < bytes.size()) {
    const std::size_t lf = bytes.find('\n', i);
    const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf;
    if (end - i >= orv::kLogLineCap) {
      Emit(bytes.substr(i, orv::kLogLineCap), rules, leads, &out);
      i = lf == std::string_view::npos ? bytes.size() : lf + 1;
      continue;
    }
    if (lf == std::string_view::npos) {
      if (finish) Emit(bytes.substr(i), rules, leads, &out);
      break;
    }
    Emit(bytes.substr(i, lf - i), rules, leads, &out);
    i = lf + 1;
  }
  return out;
}

std::vector<Match> Scan(const std::vector<std::string_view>& pieces, const std::vector<const orv::LineMatcher*>& rules,
                        const orv::LeadByteTable* leads, bool skipping, bool finish) {
  orv::LineScanner scanner(rules, leads, skipping);
  std::vector<Match> out;
  auto sink = [&](std::size_t r, std::string_view line, const std::string& k) { out.emplace_back(r, line, k); };
  std::uint64_t fed = 0;
  for (std::string_view p : pieces) {
    scanner.Feed(p, sink);
    fed += p.size();
    FUZZ_CHECK(scanner.Consumed() + scanner.Pending() == fed);
    FUZZ_CHECK(scanner.Pending() < orv::kLogLineCap);
  }
  if (finish) {
    scanner.Finish(sink);
    FUZZ_CHECK(scanner.Consumed() == fed && scanner.Pending() == 0);
  }
  return out;
}

int Take(const std::uint8_t*& p, std::size_t& n) {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    v = v << 8 | (n ? *p : 0u);
    if (n) ++p, --n;
  }
  return static_cast<int>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::uint8_t seed = data[1];
  const bool finish = flags & 1, skipping = flags & 2, amplify = (flags & 0xf4) == 0x44, with_leads = flags & 8;
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t cut = input.find('\xfe');
  const std::string_view rule_text = cut == std::string_view::npos ? std::string_view() : input.substr(0, cut);
  std::string bytes(cut == std::string_view::npos ? input : input.substr(cut + 1));
  // Lines past the cap need more bytes than an input holds: repeat them.
  if (amplify && !bytes.empty()) {
    while (bytes.size() < orv::kLogLineCap + 100) bytes += bytes;
  }

  orv::LeadByteTable leads{};
  for (std::size_t b = 0x81; b <= 0xfe; ++b) leads[b] = (b + seed) % 3 == 0;
  const orv::LeadByteTable* lead_table = with_leads ? &leads : nullptr;
  std::vector<std::unique_ptr<orv::LineMatcher>> owned;
  std::vector<const orv::LineMatcher*> rules;
  std::vector<ModelRule> model_rules;
  std::size_t index = 0;
  for (std::string_view r : Split(rule_text, '\xfd')) {
    if (rule_text.empty() || rules.size() == 4) break;
    const std::vector<std::string_view> parts = Split(r, '\xfc');
    const std::vector<std::string> keywords = orv::SplitWordList(parts[0]);
    const std::vector<std::string> excepts = parts.size() > 1 ? orv::SplitWordList(parts[1]) : std::vector<std::string>{};
    for (const std::string& w : keywords) FUZZ_CHECK(!w.empty() && w.find(';') == std::string::npos);
    const int casecomp = ((flags >> 4) + index++) % 2;
    owned.push_back(std::make_unique<orv::LineMatcher>(keywords, excepts, casecomp, lead_table));
    ModelRule model{keywords, excepts, casecomp == 0};
    if (model.fold) {
      for (std::string& w : model.keywords) w = FoldModel(w, lead_table);
      for (std::string& w : model.excepts) w = FoldModel(w, lead_table);
    }
    model_rules.push_back(std::move(model));
    rules.push_back(owned.back().get());
  }

  const std::vector<Match> model = Model(bytes, model_rules, lead_table, skipping, finish);
  FUZZ_CHECK(Scan({bytes}, rules, lead_table, skipping, finish) == model);
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  std::size_t step = 1 + seed % 37;
  const std::string_view all(bytes);
  while (at < all.size()) {
    const std::size_t len = std::min(step, all.size() - at);
    pieces.push_back(all.substr(at, len));
    at += len;
    step = 1 + (step * 7 + static_cast<unsigned char>(all[at - 1])) % (amplify ? 20000 : 1500);
  }
  FUZZ_CHECK(Scan(pieces, rules, lead_table, skipping, finish) == model);

  // Case folding, over the log bytes and a copy with some letters' case
  // turned.
  const std::string_view sample = std::string_view(bytes).substr(0, 4096);
  std::string folded;
  orv::FoldCase(sample, lead_table, &folded);
  FUZZ_CHECK(folded == FoldModel(sample, lead_table));
  FUZZ_CHECK(orv::Folded(sample, lead_table) == folded);
  std::string turned(sample);
  for (std::size_t i = 0; i < turned.size(); ++i) {
    const char c = turned[i];
    if ((seed + i) % 3 == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) turned[i] = static_cast<char>(c ^ 0x20);
  }
  FUZZ_CHECK(orv::SameFolded(sample, turned, lead_table) == (folded == FoldModel(turned, lead_table)));
  if (!sample.empty()) {
    const std::string_view needle = sample.substr(seed % sample.size(), 1 + seed % 4);
    FUZZ_CHECK(orv::FindAtCharStart(sample, needle, lead_table) == FirstAtCharStart(sample, needle, lead_table));
  }

  // The dated name: the input doubles as a clock value and a path.
  const std::uint8_t* p = data + 2;
  std::size_t n = size - 2;
  std::tm tm{};
  tm.tm_year = Take(p, n);
  tm.tm_mon = Take(p, n);
  tm.tm_mday = Take(p, n);
  tm.tm_hour = Take(p, n);
  tm.tm_min = Take(p, n);
  const std::string_view path(reinterpret_cast<const char*>(p), n);
  const std::string name = orv::BuildDatedName(path, tm);
  FUZZ_CHECK(name.size() <= orv::kLogNameLimit + 3);
  if (path.find('%') == std::string_view::npos) FUZZ_CHECK(name == path.substr(0, orv::kLogNameLimit));
  // "%Y" is four digits for every year the clock can hold.
  const std::string year = orv::BuildDatedName("%Y", tm);
  FUZZ_CHECK(year.size() == 4 && year.find_first_not_of("0123456789") == std::string::npos);
  const long long full = static_cast<long long>(tm.tm_year) + 1900;
  FUZZ_CHECK(std::stoi(year) == static_cast<int>(((full % 10000) + 10000) % 10000));
  return 0;
}
