#include "platform/host_info.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace orv::platform {
namespace {

TEST(HostInfo, ProcessorsOfEveryGroupAreCounted) {
  struct Case {
    const char* what;
    std::uint32_t all_groups, own_group;
    int count;
  } cases[] = {
      {"two groups of 40: the count over both", 80, 40, 80},
      {"one group", 8, 8, 8},
      {"no count over the groups (a system before Windows 7): the caller's group", 0, 40, 40},
      {"nothing read: one processor", 0, 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ProcessorCount(c.all_groups, c.own_group), c.count) << c.what;

  // The running host. A host with more than one processor group cannot be
  // had here (nor under Wine, which has one): there the count above is the
  // count of every group.
  const int count = SystemHostInfo().Cpu().count;
  EXPECT_GE(count, 1);
#ifdef _WIN32
  EXPECT_EQ(count, static_cast<int>(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
  if (::GetActiveProcessorGroupCount() == 1) {
    SYSTEM_INFO si;
    ::GetSystemInfo(&si);
    EXPECT_EQ(count, static_cast<int>(si.dwNumberOfProcessors));
  }
#else
  EXPECT_EQ(count, static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)));
#endif
}

}  // namespace
}  // namespace orv::platform
