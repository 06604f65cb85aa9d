#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakes/temp_dir.h"
#include "platform/file_io.h"
#include "platform/file_read.h"
#include "platform/files.h"

namespace orv::platform {
namespace {

// Which names Windows takes for devices, by the name alone: the device
// space, the object manager's prefix, and the reserved names in any folder
// with any extension, stream and trailing dots or blanks.
TEST(DeviceName, DevicesByTheirNameAlone) {
  const struct {
    const char* path;
    bool device;
  } cases[] = {
      // The device space and the object manager's own names.
      {"\\\\.\\COM1", true},
      {"\\\\.\\PhysicalDrive0", true},
      {"\\\\.\\pipe\\logs", true},
      {"//./C:", true},
      {"\\\\?\\C:", true},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\logs\\a.log", true},
      {"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\a.log", true},
      {"\\??\\C:", true},
      {"\\??\\PhysicalDrive0", true},
      {"\\??\\C:\\logs\\a.log", true},
      {"/?" "?/C:/logs/a.log", true},
      // Reserved names, in any folder, case, extension, stream and trailing
      // dots or blanks.
      {"CON", true},
      {"prn", true},
      {"C:\\logs\\Aux", true},
      {"C:\\logs\\nul.txt", true},
      {"C:/logs/NUL.tar.gz", true},
      {"\\\\server\\share\\logs\\con.log", true},
      {"logs/Nul..", true},
      {"NUL  ", true},
      {"C:\\logs\\COM1 .log", true},
      {"C:\\logs\\nul:stream", true},
      {"C:CON", true},
      {"com1", true},
      {"COM9.log", true},
      {"lpt1", true},
      {"LPT9.txt", true},
      {"CONIN$", true},
      {"c:\\logs\\conout$.log", true},
      {"COM\xB9.log", true},
      {"lpt\xB2", true},
      {"COM\xC2\xB3.log", true},
      {"\\\\?\\C:\\logs\\nul", true},
      // File names.
      {"C:\\logs\\a.log", false},
      {"\\\\?\\C:\\logs\\a.log", false},
      {"\\\\.\\C:\\logs\\a.log", false},
      {"\\\\?\\UNC\\server\\share\\a.log", false},
      {"\\\\server\\share\\a.log", false},
      {"C:\\CON\\a.log", false},
      {"C:\\logs\\a.nul", false},
      {"C:\\logs\\ nul.txt", false},
      {"COM0", false},
      {"LPT0.log", false},
      {"COM10", false},
      {"con1", false},
      {"AUX1.log", false},
      {"CONSOLE.log", false},
      {"nulls.txt", false},
      {"CONIN", false},
      {"COM\xB4.log", false},
      {"COM\xB9\xB9", false},
      {"COM\xC3\xB9", false},
      {"/dev/null", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsDeviceName(c.path), c.device);
  }
}

#ifdef _WIN32
// Opens refuse a device name without asking the system: names that the
// system here opens as the plain files they lead to are refused all the
// same, by the log reader's open and by a job's opens, and a job creates
// nothing under one. (Wine opens "\??\" paths and takes COM with a
// superscript digit for a file name, so only the refusal by name keeps
// them out.)
TEST(DeviceName, OpensRefuseDeviceNamesWithoutACall) {
  test::TempDir dir;
  const std::string file = dir.Write("there.log", "error\n");
  ASSERT_TRUE(dir.path().size() > 2 && dir.path()[1] == ':') << dir.path();
  // A file of that name, made through the long form, which takes every
  // name as it stands: a real system would take the plain name for the
  // port.
  const std::string port = dir.File("COM\xB9.log");
  ASSERT_TRUE(AppendToFile("\\\\?\\" + port, "error\n"));
  FileLookup answer = FileLookup::kNotFound;
  ASSERT_NE(HostFiles().OpenForReading(file, &answer), nullptr);

  const std::string names[] = {
      "\\??\\" + file,
      "\\\\?\\GLOBALROOT\\??\\" + file,
      port,
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    answer = FileLookup::kFound;
    EXPECT_EQ(HostFiles().OpenForReading(name, &answer), nullptr);
    EXPECT_EQ(answer, FileLookup::kNotFound);
    EXPECT_EQ(JobFile::OpenForReading(name), nullptr);
  }
  const std::string fresh = dir.File("fresh.log");
  EXPECT_EQ(JobFile::CreateNew("\\??\\" + fresh), nullptr);
  EXPECT_FALSE(FileExists(fresh));
}
#endif

}  // namespace
}  // namespace orv::platform
