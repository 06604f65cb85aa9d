// Keywords and excluded words in code page 949 texts, where the bytes of a
// word can turn up across two characters: one table of cases that the
// event poller and the log-file poller both run, with the context's lead
// bytes set to code page 949 (test::Cp949LeadBytes). A second table, of
// UTF-8 lines on that host, is the log-file poller's alone: the event
// poller's texts are in the host's code page.
#pragma once

#include <string>
#include <vector>

namespace orv::test {

struct CharKeywordCase {
  std::string text;     // a message or a log line
  std::string keyword;  // CharKeywordCases: lower-case letters only, shown as given; Utf8KeywordCases:
                        // shown with its ASCII letters lowered when case is ignored
  std::string exclude;  // an excluded word; empty: none (the event poller has none)
  int casecomp;         // 0: case ignored
  bool match;
};

// C7 B0 | A1 A1 is a syllable and the full-width space: the bytes B0 A1 of
// the syllable "ga" lie across the two. B0 B0 | A1 B0 | A1 ends in a lone
// lead byte, with B0 A1 across characters twice. C7 B0 | B0 B0: the
// one-character word B0 B0 at byte 1 of the syllable, across two
// characters, and again one byte later, whole.
inline std::vector<CharKeywordCase> CharKeywordCases() {
  const std::string ga = "\xb0\xa1", across = "\xc7\xb0\xa1\xa1", before = "\xc7\xb0", bb = "\xb0\xb0";
  std::vector<CharKeywordCase> cases;
  for (int casecomp : {0, 1}) {
    const std::vector<CharKeywordCase> some = {
        {"ERR " + across, ga, "", casecomp, false},                  // across two characters
        {"ERR " + before + ga, ga, "", casecomp, true},              // at a boundary after a syllable
        {"ERR " + across + ga, ga, "", casecomp, true},              // across first, then at a boundary
        {"ERR " + across + " " + before + ga, ga, "", casecomp, true},
        {"ERR \xb0\xb0\xa1\xb0\xa1", ga, "", casecomp, false},       // a lead byte last in the text
        {"disk " + across, "disk", ga, casecomp, true},              // excluded word across: not excluded
        {"disk " + before + ga, "disk", ga, casecomp, false},        // at a boundary: excluded
        {"disk " + across + ga, "disk", ga, casecomp, false},        // across, then at a boundary
        {"ERR " + before + bb, bb, "", casecomp, true},              // across, then whole one byte later
        {"disk " + before + bb, "disk", bb, casecomp, false},
    };
    cases.insert(cases.end(), some.begin(), some.end());
  }
  return cases;
}

// UTF-8 lines on a code page 949 host, for the log-file poller: each is
// read as UTF-8, every byte below 0x80 a character of its own. The
// syllables' bytes are all 949 lead bytes: read the host's way, the last
// byte of a syllable (of an odd number of them) takes the ASCII byte after
// it, so a word there is missed and an excluded word there excludes
// nothing. The keywords' letters are upper-case as in the lines: with case
// ignored the line and the keyword fold as UTF-8, with case kept they match
// as given. 0xEB B0 A1 is a syllable whose last two bytes are the 949
// syllable "ga": inside one UTF-8 character it is no character.
inline std::vector<CharKeywordCase> Utf8KeywordCases() {
  const std::string na = "\xeb\x82\x98";                                 // one syllable
  const std::string user = "\xec\x82\xac\xec\x9a\xa9\xec\x9e\x90";  // three
  const std::string bag = "\xeb\xb0\xa1", ga = "\xb0\xa1";
  std::vector<CharKeywordCase> cases;
  for (int casecomp : {0, 1}) {
    const std::vector<CharKeywordCase> some = {
        {na + "ERROR", "ERROR", "", casecomp, true},                          // right after one syllable
        {user + "ADMIN login failed", "ADMIN", "", casecomp, true},           // after three
        {user + "ADMIN login failed", "failed", "ADMIN", casecomp, false},    // excluded word there
        {na + "ERROR disk", "disk", "ERROR", casecomp, false},
        {na + "ERROR", na + "ERROR", "", casecomp, true},                     // the keyword folds as UTF-8 too
        {user + " failed " + na + bag, ga, "", casecomp, false},              // no 949 character inside one
        {user + " failed " + na + bag, "failed", ga, casecomp, true},
    };
    cases.insert(cases.end(), some.begin(), some.end());
  }
  return cases;
}

}  // namespace orv::test
