/*
 * Checks that VersionText zero-pads major and minor to four digits each and joins them, and that a
 * file without version numbers gives all zeros.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/version_text.h"
#include "platform/files.h"
#include "fakes/temp_dir.h"

namespace orv {
namespace {

TEST(VersionText, FourDigitsPerWord) {
  struct Case {
    unsigned major, minor;
    const char* text;
  };
  // Values over 9999 are not cut: 12345 and 7 give the nine characters 123450007.
  const Case cases[] = {
      {0, 0, "00000000"}, {1, 3, "00010003"}, {12345, 7, "123450007"}, {65535, 65535, "6553565535"}};
  for (const Case& c : cases) EXPECT_EQ(VersionText(c.major, c.minor), c.text) << c.major << "." << c.minor;
}

TEST(VersionText, FileWithoutVersionGivesZeros) {
  test::TempDir dir;
  dir.Write("plain.txt", "no version here");
  // Both start at 7, so zeros afterwards can only come from the failed lookup resetting both
  // outputs.
  unsigned major = 7, minor = 7;
  EXPECT_FALSE(platform::GetFileVersionNumbers(dir.File("plain.txt"), &major, &minor));
  EXPECT_EQ(VersionText(major, minor), "00000000");
  major = minor = 7;
  EXPECT_FALSE(platform::GetFileVersionNumbers(dir.File("missing.exe"), &major, &minor));
  EXPECT_EQ(VersionText(major, minor), "00000000");
}

}  // namespace
}  // namespace orv
