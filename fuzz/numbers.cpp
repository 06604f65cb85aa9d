// The lenient number reader against a model that reads the digits in
// 128-bit arithmetic and saturates at the end.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "check.h"
#include "common/numbers.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

std::int64_t Int64Model(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && Blank(t[i])) ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  __int128 v = 0;
  const __int128 cap = static_cast<__int128>(1) << 64;
  for (; i < t.size() && Digit(t[i]); ++i) {
    v = v * 10 + (t[i] - '0');
    if (v > cap) v = cap;
  }
  if (neg) v = -v;
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::int64_t v64 = orv::ParseInt64(text);
  FUZZ_CHECK(v64 == Int64Model(text));
  const std::int64_t clamped = v64 > INT32_MAX ? INT32_MAX : v64 < INT32_MIN ? INT32_MIN : v64;
  FUZZ_CHECK(orv::ParseInt32(text) == clamped);

  const double d = orv::ParseDouble(text);
  FUZZ_CHECK(std::isfinite(d));
  // A plain integer of up to 15 digits, not followed by a fraction or an
  // exponent, reads as the same value in both readers.
  std::size_t i = 0;
  while (i < text.size() && Blank(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i + digits < text.size() && Digit(text[i + digits])) ++digits;
  const std::size_t after = i + digits;
  const bool plain = after == text.size() || (text[after] != '.' && text[after] != 'e' && text[after] != 'E');
  if (digits <= 15 && plain) FUZZ_CHECK(d == static_cast<double>(v64));
  return 0;
}
