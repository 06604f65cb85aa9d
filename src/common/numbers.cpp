/*
 * Reads the leading decimal number of a text leniently. ParseInt64 skips C whitespace, takes an
 * optional sign and saturates on overflow; ParseInt32 clamps that result to 32 bits. ParseDouble
 * finds the longest valid decimal prefix itself and hands only that prefix to strtod, so hex, inf
 * and nan spellings never reach it.
 */
#include "common/numbers.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace orv {

namespace {

std::size_t SkipBlanks(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\v' || t[i] == '\f')) ++i;
  return i;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int64_t ParseInt64(std::string_view text) {
  std::size_t i = SkipBlanks(text);
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  // Accumulate as a negative number so that INT64_MIN is reachable.
  std::int64_t value = 0;
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  bool saturated = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    int d = text[i] - '0';
    // Digits after saturation are still consumed but change nothing.
    if (saturated) continue;
    // This keeps value * 10 - d at or above INT64_MIN. With value -922337203685477580, d 8 passes
    // and lands exactly on INT64_MIN, while d 9 fails because (lo + 9) / 10 truncates to
    // -922337203685477579.
    if (value < (lo + d) / 10) {
      saturated = true;
      value = lo;
      continue;
    }
    value = value * 10 - d;
  }
  if (neg) return value;
  // INT64_MIN cannot be negated, so a positive text that reached it, or overflowed past it,
  // saturates to INT64_MAX.
  if (value == lo) return std::numeric_limits<std::int64_t>::max();
  return -value;
}

std::int32_t ParseInt32(std::string_view text) {
  std::int64_t v = ParseInt64(text);
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

double ParseDouble(std::string_view text) {
  std::size_t i = SkipBlanks(text);
  std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // Without a digit in the mantissa (".", "-" or "e5"), the text holds no number and reads 0.
  if (digits == 0) return 0.0;
  // The exponent is taken only when digits follow it, so "1e" and "1e+" read as 1.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      i = j;
    }
  }
  std::string number(text.substr(start, i - start));
  double v = std::strtod(number.c_str(), nullptr);
  // Overflow saturates to the largest finite magnitude rather than infinity.
  if (std::isinf(v)) return v > 0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
  if (std::isnan(v)) return 0.0;
  return v;
}

double CalcPercent(double total, double part) { return total > 0 ? part / total * 100.0 : 0.0; }

}  // namespace orv
