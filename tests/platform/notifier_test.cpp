#include "platform/notifier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace orv::platform {
namespace {

TEST(Notifier, MessageGoesToStandardErrorWithoutABox) {
  // With the variable set no box is shown, so the call returns at once even
  // in an interactive session.
#ifdef _WIN32
  ASSERT_EQ(_putenv_s("ORV_NO_MESSAGE_BOX", "1"), 0);
#else
  ASSERT_EQ(setenv("ORV_NO_MESSAGE_BOX", "1", 1), 0);
#endif
  testing::internal::CaptureStderr();
  ShowMessage("conf\\confData.txt is missing!", "Error");
  std::string err = testing::internal::GetCapturedStderr();
  std::erase(err, '\r');  // standard error is in text mode on Windows
  EXPECT_EQ(err, "Error: conf\\confData.txt is missing!\n");
}

}  // namespace
}  // namespace orv::platform
