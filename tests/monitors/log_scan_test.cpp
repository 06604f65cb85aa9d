#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/monitors/log_scan.h"
#include "agent/monitors/log_scanner.h"
#include "fakes/code_pages.h"

namespace orv {
namespace {

// On a code page 949 host with case ignored, a line is tested against the
// excluded words folded as the line itself is read. An excluded word with
// a letter right after a UTF-8 syllable folds differently each way: read
// the host's way, the syllable's last byte takes that letter as its second
// byte and keeps it unfolded. So a UTF-8 line needs the word folded as
// UTF-8 (every ASCII letter lowered), and a line in the host's code page
// the word folded by the host's lead bytes.
TEST(LogScan, OnADoubleByteHostEachLineIsTestedAgainstTheExcludedWordsFoldedForItsReading) {
  const LeadByteTable cp949 = test::Cp949LeadBytes();
  const std::string na = "\xeb\x82\x98";  // one UTF-8 syllable, all three bytes 949 lead bytes
  struct Case {
    const char* what;
    std::string line;
    std::string exclude;
    bool match;
  };
  const std::vector<Case> cases = {
      {"UTF-8 line, excluded word as written", na + "ERROR disk full", na + "ERROR", false},
      {"UTF-8 line, excluded word in other case", na + "ERROR disk full", na + "Error", false},
      {"UTF-8 line, excluded word not there", na + "ERROR disk full", na + "WARN", true},
      // "\xb0\xa1" first: no UTF-8 text, so the line is read the host's way,
      // where the byte after the syllable's last one stays as it is.
      {"host line, excluded word as written", "\xb0\xa1 " + na + "ERROR disk full", na + "ERROR", false},
      {"host line, excluded word with that byte lowered", "\xb0\xa1 " + na + "ERROR disk full", na + "error",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineMatcher m(SplitWordList("DISK"), SplitWordList(c.exclude), 0, &cp949);
    EXPECT_EQ(m.Match(c.line) != nullptr, c.match);
    // The scanner reads and folds the line once for every rule: the same.
    LineScanner scanner({&m}, &cp949);
    int hits = 0;
    scanner.Feed(c.line + "\n", [&](std::size_t, std::string_view, const std::string&) { ++hits; });
    EXPECT_EQ(hits, c.match ? 1 : 0);
  }
}

}  // namespace
}  // namespace orv
