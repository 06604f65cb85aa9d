#include "common/fold_case.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Each bound of the ranges of RFC 3629, written out: the first byte's
// (no C0, C1 or F5 and above, no continuation byte first), the second
// byte's after E0 (A0..BF: no overlong form), ED (80..9F: no surrogate), F0
// (90..BF: no overlong form) and F4 (80..8F: nothing above U+10FFFF), and
// every later byte's (80..BF). cut: the text is the head of a longer one,
// whose last character may lack its final bytes if those it has could
// begin a valid sequence.
TEST(Utf8Check, EveryRangeBoundOfRfc3629) {
  struct Case {
    std::string text;
    bool whole;  // IsUtf8(text, false)
    bool cut;    // IsUtf8(text, true)
  };
  const std::vector<Case> cases = {
      {"", true, true},
      {"plain ASCII\x7f", true, true},
      // Continuation bytes first.
      {"\x80", false, false},
      {"\xbf", false, false},
      // Two bytes: C0 and C1 are overlong forms of ASCII.
      {"\xc0\x80", false, false},
      {"\xc0\xaf", false, false},
      {"\xc1\xbf", false, false},
      {"\xc2\x80", true, true},
      {"\xdf\xbf", true, true},
      {"\xc2\x7f", false, false},
      {"\xc2\xc0", false, false},
      // Three bytes after E0: A0..BF.
      {"\xe0\x80\x80", false, false},
      {"\xe0\x9f\xbf", false, false},
      {"\xe0\xa0\x80", true, true},
      {"\xe0\xbf\xbf", true, true},
      {"\xe0\xc0\x80", false, false},
      // After E1..EC, EE, EF: 80..BF.
      {"\xe1\x80\x80", true, true},
      {"\xe1\x7f\x80", false, false},
      {"\xec\xbf\xbf", true, true},
      {"\xec\xc0\x80", false, false},
      {"\xee\x80\x80", true, true},
      {"\xef\xbf\xbf", true, true},
      {"\xe1\x80\x7f", false, false},
      {"\xe1\x80\xc0", false, false},
      // After ED: 80..9F (A0..BF would be surrogates).
      {"\xed\x7f\x80", false, false},
      {"\xed\x80\x80", true, true},
      {"\xed\x9f\xbf", true, true},
      {"\xed\xa0\x80", false, false},
      {"\xed\xbf\xbf", false, false},
      // Four bytes after F0: 90..BF.
      {"\xf0\x80\x80\x80", false, false},
      {"\xf0\x8f\xbf\xbf", false, false},
      {"\xf0\x90\x80\x80", true, true},
      {"\xf0\xbf\xbf\xbf", true, true},
      {"\xf0\xc0\x80\x80", false, false},
      // After F1..F3: 80..BF.
      {"\xf1\x80\x80\x80", true, true},
      {"\xf3\xbf\xbf\xbf", true, true},
      {"\xf1\x7f\x80\x80", false, false},
      {"\xf1\x80\x80\xc0", false, false},
      // After F4: 80..8F (up to U+10FFFF).
      {"\xf4\x7f\x80\x80", false, false},
      {"\xf4\x80\x80\x80", true, true},
      {"\xf4\x8f\xbf\xbf", true, true},
      {"\xf4\x90\x80\x80", false, false},
      // F5 and above begin nothing.
      {"\xf5\x80\x80\x80", false, false},
      {"\xf7\xbf\xbf\xbf", false, false},
      {"\xf8\x88\x80\x80\x80", false, false},
      {"\xfe", false, false},
      {"\xff", false, false},
      // A head cut at the end: valid only as the head of a longer text, and
      // only if what it has could begin a valid sequence.
      {"ab\xc2", false, true},
      {"ab\xe0", false, true},
      {"ab\xe0\xa0", false, true},
      {"ab\xe0\x9f", false, false},
      {"ab\xed\x9f", false, true},
      {"ab\xed\xa0", false, false},
      {"ab\xf0\x90\x80", false, true},
      {"ab\xf0\x8f", false, false},
      {"ab\xf4\x8f\xbf", false, true},
      {"ab\xf4\x90", false, false},
      {"ab\xf5", false, false},
      {"ab\xc1", false, false},
      {"ab\xe1\x80\x7f", false, false},
      // A head cut inside the text is no cut.
      {"\xe0\xa0" "ab", false, false},
      {"\xc2 ab", false, false},
      // A code page 949 line: its lead byte at offset 0, then eight ASCII bytes.
      {"\x81" "error 1234", false, false},
      {"\xb0\xa1" " error", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.text));
    EXPECT_EQ(IsUtf8(c.text, false), c.whole);
    EXPECT_EQ(IsUtf8(c.text, true), c.cut);
  }
}

// Runs of ASCII are checked eight bytes at a time: a byte above 0x7F is
// seen at every offset of a block (the first and the last included) and in
// every block, and a valid sequence across a block's end is read whole.
TEST(Utf8Check, ABytePastAsciiIsSeenAtEveryOffsetOfTheEightByteBlocks) {
  const std::string ascii(40, 'a');
  for (std::size_t at = 0; at + 4 <= ascii.size(); ++at) {
    SCOPED_TRACE(at);
    for (const auto& [inserted, valid] : std::vector<std::pair<std::string, bool>>{
             {"\x81", false},               // a 949 lead byte
             {"\xc0\xaf", false},           // overlong
             {"\xe0\x80\xaf", false},       // overlong
             {"\xed\xa0\x80", false},       // surrogate
             {"\xc3\xa9", true},            // two bytes
             {"\xeb\x82\x98", true},        // three
             {"\xf0\x9f\x98\x80", true}}) { // four
      std::string text = ascii;
      text.replace(at, inserted.size(), inserted);
      EXPECT_EQ(IsUtf8(text, false), valid) << Hex(inserted);
      EXPECT_EQ(IsUtf8(text, true), valid) << Hex(inserted);
    }
  }
}

}  // namespace
}  // namespace orv
