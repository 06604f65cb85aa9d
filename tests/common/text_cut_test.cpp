#include "common/text_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/line.h"
#include "fakes/code_pages.h"

namespace orv {
namespace {

// Code page 949: "\xb0\xa1" and "\xb3\xaa" are two hangul syllables whose
// second bytes are in the lead range; "\x81\x41" is one whose second byte
// is an ASCII letter.
const std::string kTwo = "\xb0\xa1\xb3\xaa";

TEST(TextCut, StepsBackToACharacterBoundary) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t max;
    std::size_t cp949;        // the cut with the code page 949 table
    std::size_t single_byte;  // the cut with an all-false table
  };
  const std::vector<Case> cases = {
      {"on a second lead byte", kTwo, 3, 2, 3},
      {"on a second byte in the lead range", kTwo, 1, 0, 1},
      {"exactly at a boundary after such a second byte", kTwo, 2, 2, 2},
      {"at the end", kTwo, 4, 4, 4},
      {"past the end", kTwo, 9, 4, 4},
      {"nothing kept", kTwo, 0, 0, 0},
      {"after an ASCII byte", "a" + kTwo, 2, 1, 2},
      {"a boundary after an odd run of ASCII", "a" + kTwo, 3, 3, 3},
      {"on an ASCII second byte", "\x81\x41\x81\x41", 3, 2, 3},
      {"after an ASCII second byte", "\x81\x41\x81\x41", 2, 2, 2},
      {"inside the first of a long run", kTwo + kTwo + kTwo, 5, 4, 5},
      {"after a mixed head", "x\x81\x41" + kTwo, 4, 3, 4},
      {"a lone lead byte at the end of a text", "ab\xb0", 3, 2, 3},
  };
  const LeadByteTable cp949 = test::Cp949LeadBytes();
  const LeadByteTable single_byte{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CharBoundary(c.text, c.max, cp949), c.cp949);
    EXPECT_EQ(CharBoundary(c.text, c.max, single_byte), c.single_byte);
    std::string cut = c.text;
    CutText(&cut, c.max, cp949);
    // A text that fits is never touched.
    EXPECT_EQ(cut, c.text.size() <= c.max ? c.text : c.text.substr(0, c.cp949));
    cut = c.text;
    CutText(&cut, c.max, single_byte);
    EXPECT_EQ(cut, c.text.substr(0, c.max));
  }
}

TEST(TextCut, OnAUtf8CodePageStepsBackToTheStartOfACharacter) {
  LeadByteTable utf8{};
  utf8.utf8 = true;
  // Each character between two ASCII letters, cut at every byte: a cut
  // inside it steps back to its first byte; any other stays.
  const std::vector<std::string> characters = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  for (const std::string& character : characters) {
    const std::string text = "a" + character + "b";
    for (std::size_t max = 0; max <= text.size() + 1; ++max) {
      SCOPED_TRACE(std::to_string(character.size()) + "-byte character, cut at " + std::to_string(max));
      const bool inside = max > 1 && max < 1 + character.size();
      const std::size_t want = inside ? 1 : std::min(max, text.size());
      EXPECT_EQ(CharBoundary(text, max, utf8), want);
      std::string cut = text;
      CutText(&cut, max, utf8);
      EXPECT_EQ(cut, text.substr(0, want));
      // Without the mark the same table cuts where it is asked to.
      EXPECT_EQ(CharBoundary(text, max, LeadByteTable{}), std::min(max, text.size()));
    }
    // A text that already ends inside a character loses that part.
    for (std::size_t part = 1; part < character.size(); ++part) {
      SCOPED_TRACE(std::to_string(part) + " bytes of a " + std::to_string(character.size()) + "-byte character");
      EXPECT_EQ(CharBoundary("ab" + character.substr(0, part), 99, utf8), 2u);
    }
  }
  // Bytes that make no UTF-8 character there are cut where asked: stray
  // continuation bytes, text of a double-byte code page, a two-byte lead
  // followed by too many continuation bytes.
  struct Case {
    const char* what;
    std::string text;
    std::size_t max;
    std::size_t cut;
  };
  const std::vector<Case> cases = {
      {"stray continuation bytes", "\x80\x80\x80\x80\x80", 3, 3},
      {"a continuation byte after ASCII", "a\x80" "b", 2, 2},
      {"code page 949 text", kTwo, 3, 3},
      {"a lead with one continuation byte too many", "\xc3\xa9\xa9", 3, 3},
      {"whole characters of every length", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 9, 9},
      {"inside the last of several", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 8, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CharBoundary(c.text, c.max, utf8), c.cut);
  }
}

TEST(TextCut, AFittedStatementKeepsWholeCharacters) {
  auto compose = [](const std::vector<std::string>& t) {
    return Format("D001 UPDATE t SET a='%s', b='%s' WHERE id=7\n", t[0].c_str(), t[1].c_str());
  };
  // 45 bytes of statement leave 2002 for the text: an odd "a" in front
  // puts the byte limit after the lead byte of a syllable.
  std::string hangul = "a";
  for (int i = 0; i < 1500; ++i) hangul += "\xb0\xa1";
  const LeadByteTable cp949 = test::Cp949LeadBytes();

  std::string line = ComposeFitted(compose, {hangul, "short"}, cp949);
  EXPECT_EQ(line.size(), kMaxLine - 1);
  const std::size_t end = line.find("', b='short' WHERE id=7\n");
  ASSERT_NE(end, std::string::npos);
  const std::string kept = line.substr(21, end - 21);
  EXPECT_EQ(kept, hangul.substr(0, 2001));
  EXPECT_TRUE(test::WholeCharacters(kept, cp949));

  // A single-byte code page cuts at the byte limit.
  EXPECT_EQ(ComposeFitted(compose, {hangul, "short"}, LeadByteTable{}).size(), kMaxLine);
}

}  // namespace
}  // namespace orv
