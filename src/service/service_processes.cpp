#include "service/service_processes.h"

namespace orv::service {

bool SystemServiceProcesses::Snapshot(std::vector<platform::ProcessEntry>* out) { return source_.Snapshot(out); }

std::string SystemServiceProcesses::ExePath(std::uint32_t pid, const std::string& exe_name) {
  return platform::GetProcessExePath(pid, exe_name);
}

bool SystemServiceProcesses::Kill(std::uint32_t pid) { return platform::KillProcess(pid) == 1; }

bool SystemServiceProcesses::Start(const std::string& command_line) {
  return platform::StartProcess(command_line) == 1;
}

std::uint32_t SystemServiceProcesses::SelfId() { return platform::CurrentProcessId(); }

std::string SystemServiceProcesses::LongPath(const std::string& path, platform::ShortNames names) {
  return platform::LongProgramPath(path, names);
}

bool SystemServiceProcesses::SamePath(const std::string& a, const std::string& b) {
  return platform::SameProgramPath(a, b);
}

}  // namespace orv::service
