#include "platform/process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

namespace orv::platform {

std::string QuoteArg(const std::string& path) {
  if (!path.empty() && path.find_first_of(" \t\"") == std::string::npos) return path;
  // The C runtime's rule for splitting a command line: inside quotes, a run
  // of backslashes is literal unless a quotation mark follows it, in which
  // case the run is doubled and the mark escaped; a run at the very end is
  // doubled so that it does not escape the closing mark.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : path) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

namespace {

// Starts the command line whole: no separate program name, no inherited
// handles, the given creation flags, this process's environment and current
// folder.
bool Create(const std::string& command_line, PROCESS_INFORMATION* pi, DWORD flags = 0) {
  if (command_line.empty()) return false;
  // CreateProcessA may write into the command line; give it a copy.
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  *pi = PROCESS_INFORMATION{};
  return ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, pi) != 0;
}

}  // namespace

bool RunAndWait(const std::string& command_line, int* exit_code, StartWindow window) {
  PROCESS_INFORMATION pi;
  if (!Create(command_line, &pi, window == StartWindow::kNoWindow ? CREATE_NO_WINDOW : 0)) return false;
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  if (exit_code) *exit_code = ::GetExitCodeProcess(pi.hProcess, &code) ? static_cast<int>(code) : -1;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return true;
}

bool StartDetached(const std::string& command_line, StartWindow window) {
  PROCESS_INFORMATION pi;
  if (!Create(command_line, &pi, window == StartWindow::kNoWindow ? CREATE_NO_WINDOW : 0)) return false;
  // Nothing of the process is kept: closing the handles does not end it.
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return true;
}

int CurrentThreadCount() {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = ::GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  if (::Thread32First(snap, &te)) {
    do {
      if (te.th32OwnerProcessID == self) ++count;
      te.dwSize = sizeof te;
    } while (::Thread32Next(snap, &te));
  }
  ::CloseHandle(snap);
  return count;
}

}  // namespace orv::platform
