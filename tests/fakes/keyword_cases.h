// Keywords and excluded words in code page 949 texts, where the bytes of a
// word can turn up across two characters: one table of cases that the
// event poller and the log-file poller both run, with the context's lead
// bytes set to code page 949 (test::Cp949LeadBytes).
#pragma once

#include <string>
#include <vector>

namespace orv::test {

struct CharKeywordCase {
  std::string text;     // a message or a log line
  std::string keyword;  // lower-case letters only: shown as given
  std::string exclude;  // an excluded word; empty: none (the event poller has none)
  int casecomp;         // 0: case ignored
  bool match;
};

// C7 B0 | A1 A1 is a syllable and the full-width space: the bytes B0 A1 of
// the syllable "ga" lie across the two. B0 B0 | A1 B0 | A1 ends in a lone
// lead byte, with B0 A1 across characters twice.
inline std::vector<CharKeywordCase> CharKeywordCases() {
  const std::string ga = "\xb0\xa1", across = "\xc7\xb0\xa1\xa1", before = "\xc7\xb0";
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
    };
    cases.insert(cases.end(), some.begin(), some.end());
  }
  return cases;
}

}  // namespace orv::test
