// The manager line protocol: a four-character code, a blank and
// '|'-separated fields, ended by a line feed.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_cut.h"

namespace orv {

// A line, line feed included, never exceeds this many characters.
inline constexpr std::size_t kMaxLine = 2047;

// Reply codes.
inline constexpr std::string_view kOk = "AAAA";
inline constexpr std::string_view kRow = "BBBB";
inline constexpr std::string_view kEnd = "CCCC";
inline constexpr std::string_view kRefused = "FFFF";

// printf into a string of any length.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list ap);

// First four characters of a received line (fewer when it is shorter).
std::string_view LineCode(std::string_view line);
// The text from the sixth character on (the fifth is skipped, whatever it
// is); the line feed stays. Empty for lines of five characters or fewer.
std::string_view LineText(std::string_view line);
// True when the line's code is exactly code (compared with case).
bool HasCode(std::string_view line, std::string_view code);

// A value made safe to stand in a line: '|', CR, LF and NUL become blanks.
std::string Sanitize(std::string_view value);
// A value made safe to stand inside a quoted SQL literal of a statement:
// sanitised, then ' and \ escaped with a backslash.
std::string SqlText(std::string_view value);

// Composes a line from texts that may be shortened: compose(texts) builds the
// line; while it is longer than kMaxLine the longest text loses characters,
// so a statement is never cut in the middle. A shortened text ends on a
// character boundary of the code page whose lead bytes are given, and never
// in a dangling escape backslash. Returns an empty string when the line
// cannot fit even with every text emptied.
std::string ComposeFitted(const std::function<std::string(const std::vector<std::string>&)>& compose,
                          std::vector<std::string> texts, const LeadByteTable& leads);

// Row splitter: splits a row's text on '|', keeping empty fields; a trailing
// "\r\n" or "\n" is dropped and a trailing '|' adds one empty field. An empty
// text gives no field. At most max_fields are stored; the count returned is
// the number stored.
int SplitFields(std::string_view text, std::vector<std::string>* fields, std::size_t max_fields);
// Field i of a split row, or an empty text when the row is shorter.
const std::string& FieldAt(const std::vector<std::string>& fields, std::size_t i);
// Answer splitter: the maximal runs of characters other than '|'; empty
// fields vanish and the line feed stays part of the last field.
std::vector<std::string> SplitAnswer(std::string_view text);

}  // namespace orv
