/*
 * Checks CDirLister, which turns a folder's entries into rows of six '|'-separated fields ending
 * in size, local date, 'f' or 'd' and name. It lists the fixed drives for "/" when the source has
 * any, caps a listing at 4095 entries, and treats a path without a trailing separator as a folder
 * plus a name prefix. ScriptedDirs answers from scripted entries and records each path and bound
 * it is asked for. The last test reads a real temporary folder instead.
 */
#include "agent/core/dir_lister.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "fakes/temp_dir.h"
#include "platform/dirs.h"
#include "platform/files.h"

namespace orv {
namespace {

using platform::DirEntry;
using platform::LocalStamp;

class ScriptedDirs : public platform::DirSource {
 public:
  bool FixedDrives(std::vector<std::string>* roots) override {
    *roots = drives;
    return has_drives;
  }
  bool List(const std::string& path, std::size_t max_entries, std::vector<DirEntry>* out) override {
    listed.push_back(path);
    max_seen = max_entries;
    // An unreadable folder fails the listing, which must then give no rows and a count of 0.
    if (!readable) return false;
    *out = entries;  // deliberately ignores the bound: the lister caps too
    return true;
  }
  bool has_drives = true;
  bool readable = true;
  std::vector<std::string> drives;
  std::vector<DirEntry> entries;
  std::vector<std::string> listed;
  std::size_t max_seen = 0;
};

#ifdef _WIN32
const char kDate[] = "2011\xb3\xe2 1\xbf\xf9 3\xc0\xcf 9\xbd\xc3 5\xba\xd0 7\xc3\xca";
#else
const char kDate[] = "2011년 1월 3일 9시 5분 7초";
#endif

TEST(DirLister, RowsOfFilesFoldersAndDrives) {
  ScriptedDirs dirs;
  const LocalStamp when{2011, 1, 3, 9, 5, 7};
  dirs.entries = {
      DirEntry{"big.iso", false, 5000000000ull, when},
      DirEntry{"sub", true, 123, when},
      DirEntry{"odd|name\r\n.txt", false, 0, when},
  };
  CDirLister lister(dirs);
  // A folder's size prints as '-', a size past 32 bits prints whole, and '|', CR and LF in a name
  // each become a space, so a row keeps its six fields.
  EXPECT_EQ(lister.List("C:\\data\\"), (std::vector<std::string>{
                                            std::string("-|-|5000000000|") + kDate + "|f|big.iso",
                                            std::string("-|-|-|") + kDate + "|d|sub",
                                            std::string("-|-|0|") + kDate + "|f|odd name  .txt",
                                        }));
  EXPECT_EQ(lister.GetCount(), 3);

  dirs.drives = {"C:\\", "D:\\"};
  EXPECT_EQ(lister.List("/"), (std::vector<std::string>{"-|-|-|-|d|C:\\", "-|-|-|-|d|D:\\"}));
  EXPECT_EQ(lister.GetCount(), 2);
  // The drives come from FixedDrives alone; List was called only once, for the first listing.
  EXPECT_EQ(dirs.listed.size(), 1u) << "the drive list reads no folder";

  // Without drives (Linux) "/" is a folder like any other.
  dirs.has_drives = false;
  EXPECT_EQ(lister.List("/").size(), 3u);
  EXPECT_EQ(dirs.listed.back(), "/");

  dirs.readable = false;
  EXPECT_TRUE(lister.List("Q:\\nothing\\").empty());
  EXPECT_EQ(lister.GetCount(), 0);
}

// The fake ignores the bound, so 4095 rows here show that the lister cuts too, keeping the first
// entries f0 to f4094 in the order the source returned them.
TEST(DirLister, ListsAtMost4095Entries) {
  ScriptedDirs dirs;
  for (int i = 0; i < 5000; ++i) dirs.entries.push_back(DirEntry{std::string("f").append(std::to_string(i)), false, 1, {}});
  CDirLister lister(dirs);
  std::vector<std::string> rows = lister.List("C:\\many\\");
  ASSERT_EQ(rows.size(), 4095u);
  EXPECT_EQ(lister.GetCount(), 4095);
  EXPECT_EQ(dirs.max_seen, 4095u);
  EXPECT_EQ(rows.front().substr(rows.front().size() - 5), "|f|f0");
  EXPECT_NE(rows.back().find("|f|f4094"), std::string::npos) << "the first entries in the file system's order";
}

TEST(DirLister, RealFolderEntriesAndNamePrefix) {
  test::TempDir dir;
  dir.Write("alpha.txt", std::string(1234, 'x'));
  dir.Write("beta.log", "b");
  dir.Write("alps/inner.txt", "i");
  CDirLister lister;
  const std::string folder = dir.path() + platform::PathSeparator();
  std::vector<std::string> rows = lister.List(folder);
  std::sort(rows.begin(), rows.end());
  ASSERT_EQ(rows.size(), 3u) << "'.' and '..' are left out";
  // After sorting, the folder row comes first because its size field is '-', which sorts before
  // digits, and its date starts with the year's 2.
  EXPECT_EQ(rows[0].substr(0, 7), "-|-|-|2");  // alps: a folder, dated
  EXPECT_EQ(rows[0].substr(rows[0].size() - 7), "|d|alps");
  EXPECT_EQ(rows[1].substr(0, 9), "-|-|1234|");
  EXPECT_EQ(rows[1].substr(rows[1].size() - 12), "|f|alpha.txt");
  EXPECT_EQ(rows[2].substr(rows[2].size() - 11), "|f|beta.log");

  // Without the trailing separator the last part is a name prefix.
  rows = lister.List(folder + "al");
  std::sort(rows.begin(), rows.end());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(rows[0].size() - 7), "|d|alps");

  EXPECT_TRUE(lister.List(folder + "missing" + platform::PathSeparator()).empty());
  EXPECT_EQ(lister.GetCount(), 0);
}

}  // namespace
}  // namespace orv
