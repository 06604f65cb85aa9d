// The log-file scanner: bytes fed in pieces give the same matches as the
// same bytes fed whole, and both give what a plain model gives (lines cut
// at line feeds and at the line cap, carriage returns dropped, each line
// tested against every rule by a plain walk over its character starts), so
// the fast keyword prefilter can never miss and a word counts only where it
// starts on a character boundary. With lead bytes on, a line that the
// model's own decoder finds to be UTF-8 (a capped line may end inside a
// character) is walked and folded as UTF-8, any other by the lead bytes.
// The search by characters equals that walk for a needle cut from the input
// too, by the lead bytes and, for UTF-8 input, as UTF-8. Consumed plus pending is always what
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

// One rule for the model: its words as searched (folded when casecomp is 0)
// in a line read by the lead bytes, and in a line read as UTF-8.
struct ModelRule {
  std::vector<std::string> keywords, excepts;
  std::vector<std::string> utf8_keywords, utf8_excepts;
  bool fold;
};

// The number of bytes of the UTF-8 character whose first byte is c, by its
// high bits; 0 for a byte that starts none.
std::size_t Utf8Length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xe0) == 0xc0) return 2;
  if ((c & 0xf0) == 0xe0) return 3;
  if ((c & 0xf8) == 0xf0) return 4;
  return 0;
}

// One whole sequence: its code point must need all its bytes, lie outside
// the surrogates and not pass U+10FFFF.
bool Utf8Sequence(std::string_view seq) {
  const std::size_t len = Utf8Length(static_cast<unsigned char>(seq[0]));
  if (len == 0 || seq.size() != len) return false;
  if (len == 1) return true;
  std::uint32_t cp = static_cast<unsigned char>(seq[0]) & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(seq[k]);
    if ((b & 0xc0) != 0x80) return false;
    cp = cp << 6 | (b & 0x3f);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  return cp >= least[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
}

// The model's own decoder: text is UTF-8 sequence by sequence; with cut,
// the last may lack bytes if some completion of it is a valid sequence
// (tried with continuation bytes at the edges of every range that matters).
bool Utf8Model(std::string_view text, bool cut) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = Utf8Length(static_cast<unsigned char>(text[i]));
    if (len == 0) return false;
    if (i + len > text.size()) {
      if (!cut) return false;
      const char edges[] = {'\x80', '\x8f', '\x90', '\x9f', '\xa0', '\xbf'};
      const std::size_t missing = i + len - text.size();
      std::size_t tries = 1;
      for (std::size_t k = 0; k < missing; ++k) tries *= sizeof edges;
      for (std::size_t t = 0; t < tries; ++t) {
        std::string whole(text.substr(i));
        for (std::size_t k = 0, v = t; k < missing; ++k, v /= sizeof edges) whole += edges[v % sizeof edges];
        if (Utf8Sequence(whole)) return true;
      }
      return false;
    }
    if (!Utf8Sequence(text.substr(i, len))) return false;
    i += len;
  }
  return true;
}

// How the model reads a line's characters: by lead bytes (none: byte by
// byte) or as UTF-8.
struct Reading {
  const orv::LeadByteTable* leads;
  bool utf8;
  std::size_t Step(std::string_view text, std::size_t i) const {
    if (utf8) return std::max<std::size_t>(1, Utf8Length(static_cast<unsigned char>(text[i])));
    return leads && (*leads)[static_cast<unsigned char>(text[i])] ? 2 : 1;
  }
};

// Folding by characters: a character of one byte that is a letter is
// lower-cased; the bytes of a longer character are kept.
std::string FoldModel(std::string_view text, Reading reading) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t step = reading.Step(text, i);
    if (step == 1) {
      out += lower(text[i]);
    } else {
      out += text.substr(i, step);
    }
    i += step;
  }
  return out;
}
std::string FoldModel(std::string_view text, const orv::LeadByteTable* leads) {
  return FoldModel(text, Reading{leads, false});
}

// The first character start of text (walked from its start) where word
// (not empty) begins; npos when none.
std::size_t FirstAtCharStart(std::string_view text, std::string_view word, Reading reading) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == word[0] && text.substr(i, word.size()) == word) return i;
    i += reading.Step(text, i);
  }
  return std::string_view::npos;
}
std::size_t FirstAtCharStart(std::string_view text, std::string_view word, const orv::LeadByteTable* leads) {
  return FirstAtCharStart(text, word, Reading{leads, false});
}

// A line tested against every rule: the first keyword (folded when case is
// ignored) at a character start, unless an excluded word is at one too.
void Emit(std::string_view raw, const std::vector<ModelRule>& rules, const orv::LeadByteTable* leads,
          std::vector<Match>* out) {
  std::string line(raw);
  line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
  // With lead bytes, a UTF-8 line (a capped one may end inside a
  // character) is read as UTF-8.
  const bool utf8 = leads != nullptr && Utf8Model(line, raw.size() >= orv::kLogLineCap);
  const Reading reading{leads, utf8};
  const std::string folded = FoldModel(line, reading);
  for (std::size_t r = 0; r < rules.size(); ++r) {
    const std::string& text = rules[r].fold ? folded : line;
    const std::vector<std::string>& keywords = utf8 ? rules[r].utf8_keywords : rules[r].keywords;
    const std::vector<std::string>& excepts = utf8 ? rules[r].utf8_excepts : rules[r].excepts;
    auto found = [&](const std::string& w) { return FirstAtCharStart(text, w, reading) != std::string_view::npos; };
    for (const std::string& k : keywords) {
      if (!found(k)) continue;
      if (std::none_of(excepts.begin(), excepts.end(), found)) out->emplace_back(r, line, k);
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
    ModelRule model{keywords, excepts, keywords, excepts, casecomp == 0};
    if (model.fold) {
      // A word read as UTF-8 has every ASCII letter folded, whatever its
      // other bytes: only its ASCII letters can meet a UTF-8 line's.
      for (std::string& w : model.utf8_keywords) w = FoldModel(w, nullptr);
      for (std::string& w : model.utf8_excepts) w = FoldModel(w, nullptr);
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
  // UTF-8 validity, whole and cut, and the search in a UTF-8 text.
  for (bool cut : {false, true}) FUZZ_CHECK(orv::IsUtf8(sample, cut) == Utf8Model(sample, cut));
  if (!sample.empty() && Utf8Model(sample, seed & 1)) {
    const std::string_view needle = sample.substr(seed % sample.size(), 1 + seed % 5);
    FUZZ_CHECK(orv::FindAtUtf8CharStart(sample, needle) == FirstAtCharStart(sample, needle, Reading{nullptr, true}));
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
