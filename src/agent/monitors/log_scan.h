// The platform-free parts of the log-file poller: the date-built file name,
// the keyword lists, case folding and the matcher that tests one line
// against one rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/fold_case.h"
#include "common/text_cut.h"

namespace orv {

// A built file name stops growing once it has this many characters.
inline constexpr std::size_t kLogNameLimit = 1019;
// Keywords and excluded words are matched against a line's first this many
// bytes (line feed excluded); the rest of a longer line is skipped.
inline constexpr std::size_t kLogLineCap = 64 * 1024;
// The text of a found entry is cut to this many characters (fewer when the
// cut would split a double-byte character).
inline constexpr std::size_t kLogDescLimit = 1023;

// The file name of a rule at a local time: "%Y" four-digit year, "%y" its
// last two digits, "%m" month, "%d" day, "%H" hour (00-23), "%M" minute,
// each two digits with a leading zero (for any clock value: "%Y" is the
// year modulo 10000, "%y" modulo 100); every other character, a '%' that
// starts none of these included, is copied. Stops once the name has
// reached kLogNameLimit characters; a code begun before is written whole, so
// a name never passes kLogNameLimit + 3 characters.
std::string BuildDatedName(std::string_view path, const std::tm& local);

// A keyword or except text split on ';' with the empty pieces dropped.
std::vector<std::string> SplitWordList(std::string_view text);

// Keywords and excluded words of one rule, folded once when the rule
// ignores case (casecomp 0).
class LineMatcher {
 public:
  LineMatcher() = default;
  // leads: the double-byte lead bytes of the text (null for none); must
  // outlive the matcher.
  LineMatcher(std::vector<std::string> keywords, std::vector<std::string> excepts, int casecomp,
              const LeadByteTable* leads = nullptr);

  // The first keyword (in list order, folded when case is ignored) that the
  // line contains while it contains none of the excluded words; null when
  // the line does not match. A word counts only where it starts on a
  // character boundary of the line (FindAtCharStart with the matcher's
  // table). A matcher without keywords never matches.
  const std::string* Match(std::string_view line) const;
  // The same with the line's folded copy (FoldCase with the same lead-byte
  // table) made by the caller, so that one fold serves every rule.
  const std::string* Match(std::string_view line, std::string_view folded) const;

  bool IgnoresCase() const { return ignore_case_; }
  // The keywords as searched: folded when case is ignored.
  const std::vector<std::string>& Keywords() const { return keywords_; }

 private:
  std::vector<std::string> keywords_;
  std::vector<std::string> excepts_;
  bool ignore_case_ = true;
  const LeadByteTable* leads_ = nullptr;
};

}  // namespace orv
