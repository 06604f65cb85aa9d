// The process operations the service needs, behind one interface so that
// the agent check and the command line can run against a scripted host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace orv::service {

class ServiceProcesses {
 public:
  virtual ~ServiceProcesses() = default;
  // Every running process; false when no snapshot could be taken.
  virtual bool Snapshot(std::vector<platform::ProcessEntry>* out) = 0;
  // Full path of a process's program file; empty when unreadable. Asked
  // for this process (SelfId) it gives the service's own path on the same
  // basis as every other process's.
  virtual std::string ExePath(std::uint32_t pid, const std::string& exe_name) = 0;
  // Terminates a process (exit code 0); false when it cannot be opened.
  virtual bool Kill(std::uint32_t pid) = 0;
  // Starts a command line without waiting; false when nothing was started.
  virtual bool Start(const std::string& command_line) = 0;
  virtual std::uint32_t SelfId() = 0;
  // A program path in long form: every short (8.3) name in it replaced by
  // the name it stands for; the path as it is when it holds none or cannot
  // be read. Both sides of a comparison are taken in this form. names:
  // kWithTilde for a process's path, read at every check (only a path
  // holding '~' is asked about); kAny for a path worked out once.
  virtual std::string LongPath(const std::string& path, platform::ShortNames names) = 0;
  // True when two program paths on one basis (both in long form, or both
  // as the system reads them) name the same file, compared as the system
  // compares file names (case ignored, letters outside ASCII included).
  virtual bool SamePath(const std::string& a, const std::string& b) = 0;
};

// The running host.
class SystemServiceProcesses final : public ServiceProcesses {
 public:
  bool Snapshot(std::vector<platform::ProcessEntry>* out) override;
  std::string ExePath(std::uint32_t pid, const std::string& exe_name) override;
  bool Kill(std::uint32_t pid) override;
  bool Start(const std::string& command_line) override;
  std::uint32_t SelfId() override;
  std::string LongPath(const std::string& path, platform::ShortNames names) override;
  bool SamePath(const std::string& a, const std::string& b) override;

 private:
  platform::SystemProcessSource source_;
};

}  // namespace orv::service
