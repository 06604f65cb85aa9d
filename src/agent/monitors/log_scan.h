// The platform-free parts of the log-file poller: the date-built file name,
// the keyword lists, the line matcher and the splitter that cuts raw file
// bytes into the lines the matcher sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// A built file name stops growing once it has this many characters.
inline constexpr std::size_t kLogNameLimit = 1019;
// At most this many bytes (carriage returns and the line feed included) are
// consumed for one line; longer lines come in pieces of this size.
inline constexpr std::size_t kLogLinePiece = 1023;
// The text of a found entry is cut to this many characters.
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

// ASCII-only lower case: bytes of multi-byte characters stay as they are.
std::string LowerAscii(std::string_view text);

// Keywords and excluded words of one rule, lowered once when the rule
// ignores case (casecomp 0).
class LineMatcher {
 public:
  LineMatcher() = default;
  LineMatcher(std::vector<std::string> keywords, std::vector<std::string> excepts, int casecomp);

  // The first keyword (in list order, lowered when case is ignored) that the
  // line contains while it contains none of the excluded words; null when
  // the line does not match. A matcher without keywords never matches.
  const std::string* Match(std::string_view line) const;

  bool Empty() const { return keywords_.empty(); }

 private:
  std::vector<std::string> keywords_;
  std::vector<std::string> excepts_;
  bool ignore_case_ = true;
};

// Cuts a stream of raw bytes into lines: a line feed ends a line and is not
// part of it, carriage returns are dropped, and after kLogLinePiece consumed
// bytes a piece is handed out even without a line feed. Bytes of a line
// that is not finished yet stay pending across Feed calls, never more than
// kLogLinePiece of them.
class LineSplitter {
 public:
  // text: the line without CR and LF; consumed: its bytes in the file.
  using Sink = std::function<void(std::string_view text, std::size_t consumed)>;

  void Feed(std::string_view bytes, const Sink& sink);
  // Hands out the pending unfinished line, if any, as a line.
  void Flush(const Sink& sink);
  // File bytes of the pending unfinished line.
  std::size_t Pending() const { return pending_consumed_; }

 private:
  std::string text_;
  std::size_t pending_consumed_ = 0;
};

}  // namespace orv
