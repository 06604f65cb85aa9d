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

// How the bytes of one log line group into characters, for the search of
// its words and for its folding.
enum class LineReading {
  kHost,  // by the host's lead bytes (byte by byte on a single-byte code page)
  kUtf8,  // as UTF-8: each byte below 0x80 one character, each multi-byte sequence one
};

// The reading of a line on a host whose double-byte lead bytes are leads
// (null for none). On a double-byte host a line that is UTF-8 is read as
// UTF-8: programs write UTF-8 logs there too, and the bytes of a UTF-8
// character are lead bytes of the host's code page, so that the host's
// reading would pair the last byte of a character with the ASCII byte
// after it. Any other line keeps the host's reading, so text in the host's
// code page is read by whole characters of that code page. With no lead
// bytes (single-byte code pages, UTF-8 hosts) every line is the host's,
// read byte by byte as before. capped: line is the first kLogLineCap bytes
// of a longer line (carriage returns dropped), whose last character the cap
// may have cut: that character's head counts as UTF-8 when it begins a
// valid sequence, so that a UTF-8 line longer than the cap is still read as
// UTF-8. A line within the cap must be UTF-8 to its end. An all-ASCII line
// is UTF-8 and costs one pass of eight bytes at a time, no lead-byte walk.
LineReading ReadingOf(std::string_view line, bool capped, const LeadByteTable* leads);

// The folded copy of line into *out (resized to fit), folded as reading
// has it: by the lead bytes leads for kHost, every ASCII letter for kUtf8.
void FoldLine(std::string_view line, LineReading reading, const LeadByteTable* leads, std::string* out);

// Keywords and excluded words of one rule, folded once when the rule
// ignores case (casecomp 0): once by the host's lead bytes, for lines read
// the host's way, and once as UTF-8, for lines read as UTF-8 (a letter
// after a Hangul syllable folds there, not in the host's reading).
class LineMatcher {
 public:
  LineMatcher() = default;
  // leads: the double-byte lead bytes of the host (null, or a table without
  // lead bytes, for none); must outlive the matcher.
  LineMatcher(std::vector<std::string> keywords, std::vector<std::string> excepts, int casecomp,
              const LeadByteTable* leads = nullptr);

  // The first keyword (in list order, folded when case is ignored) that the
  // line contains while it contains none of the excluded words; null when
  // the line does not match. A word counts only where it starts on a
  // character boundary of the line as ReadingOf reads it (capped when the
  // line has kLogLineCap bytes or more). A matcher without keywords never
  // matches.
  const std::string* Match(std::string_view line) const;
  // The same with the line's reading (ReadingOf with the same lead bytes)
  // and its folded copy (FoldLine by that reading) made by the caller, so
  // that one reading and one fold serve every rule.
  const std::string* Match(std::string_view line, std::string_view folded, LineReading reading) const;

  bool IgnoresCase() const { return ignore_case_; }
  // The keywords as searched in a line read the host's way: folded when
  // case is ignored. Those for a UTF-8 line differ at most in the case of
  // ASCII letters.
  const std::vector<std::string>& Keywords() const { return keywords_; }

 private:
  std::vector<std::string> keywords_, excepts_;            // the host's reading
  std::vector<std::string> utf8_keywords_, utf8_excepts_;  // UTF-8's
  bool ignore_case_ = true;
  const LeadByteTable* leads_ = nullptr;  // null when the table has no lead byte
};

}  // namespace orv
