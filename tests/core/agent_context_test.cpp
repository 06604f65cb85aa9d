#include "agent/core/agent_context.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

// The program's own context cuts texts as the host's code page groups its
// bytes: its double-byte lead bytes, and UTF-8 (on Linux always, on Windows
// with code page 65001), so a text cut through it never ends inside a
// character.
TEST(AgentContext, TheProgramsContextCutsTextsAsTheHostsCodePage) {
  const AgentContext c = AgentContext::ForProgram();
  EXPECT_EQ(c.lead_bytes.lead, platform::DoubleByteLeadBytes());
  EXPECT_EQ(c.lead_bytes.utf8, platform::CodePageIsUtf8());
  if (platform::CodePageIsUtf8()) {
    std::string text = "ab\xC3\xA9";  // "ab" and a two-byte character
    CutText(&text, 3, c.lead_bytes);
    EXPECT_EQ(text, "ab");
  }
}

}  // namespace
}  // namespace orv
