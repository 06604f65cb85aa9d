#include "platform/processes.h"

#include "platform/files.h"
#include "platform/process.h"

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace orv::platform {

namespace {

// Closes a handle at the end of its scope.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

std::int64_t FileTimeMs(const FILETIME& ft) {
  ULARGE_INTEGER v;
  v.LowPart = ft.dwLowDateTime;
  v.HighPart = ft.dwHighDateTime;
  return static_cast<std::int64_t>(v.QuadPart / 10000);
}

bool SameName(const char* a, const std::string& b) {
  std::size_t n = std::strlen(a);
  return n == b.size() && std::equal(b.begin(), b.end(), a, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Full path of the module of a process whose name equals exe_name.
std::string ModulePath(std::uint32_t pid, const std::string& exe_name) {
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, pid));
  if (!snap.valid()) return {};
  MODULEENTRY32 me{};
  me.dwSize = sizeof me;
  for (BOOL ok = ::Module32First(snap.get(), &me); ok; ok = ::Module32Next(snap.get(), &me)) {
    if (exe_name.empty() || SameName(me.szModule, exe_name)) return me.szExePath;
  }
  return {};
}

}  // namespace

// Toolhelp gives the names with the snapshot; what is kept is the buffer of
// the process-information query, reused from one read to the next.
struct SystemProcessSource::NameCache {
  std::vector<unsigned char> info;
};

namespace {

// The leading fields of one record of the system's process information,
// as the query lays them out on 64-bit and 32-bit Windows alike (natural
// alignment of each field).
struct ProcessInfoHead {
  ULONG next_entry_offset;
  ULONG number_of_threads;
  LARGE_INTEGER working_set_private_size;
  ULONG hard_fault_count;
  ULONG threads_high_watermark;
  ULONGLONG cycle_time;
  LARGE_INTEGER create_time;
  LARGE_INTEGER user_time;
  LARGE_INTEGER kernel_time;
  USHORT image_name_length;
  USHORT image_name_maximum_length;
  PWSTR image_name_buffer;
  LONG base_priority;
  HANDLE unique_process_id;
};

constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

}  // namespace

SystemProcessSource::SystemProcessSource() : names_(std::make_unique<NameCache>()) {}
SystemProcessSource::~SystemProcessSource() = default;

bool SystemProcessSource::Snapshot(std::vector<ProcessEntry>* out) {
  out->clear();
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return false;
  PROCESSENTRY32 pe{};
  pe.dwSize = sizeof pe;
  if (!::Process32First(snap.get(), &pe)) return false;
  do {
    ProcessEntry e;
    e.pid = pe.th32ProcessID;
    e.exe_name = pe.szExeFile;
    out->push_back(std::move(e));
    pe.dwSize = sizeof pe;
  } while (::Process32Next(snap.get(), &pe));
  return true;
}

bool SystemProcessSource::Walk(const std::function<void(ProcessEntry&)>& each) {
  return ProcessSource::Walk(each);
}

bool SystemProcessSource::Times(std::uint32_t pid, ProcessTimes* out) {
  Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h.valid()) return false;
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return false;
  out->kernel_ms = FileTimeMs(kernel);
  out->user_ms = FileTimeMs(user);
  ULARGE_INTEGER start;
  start.LowPart = created.dwLowDateTime;
  start.HighPart = created.dwHighDateTime;
  out->start = start.QuadPart;
  return true;
}

bool SystemProcessSource::AllTimes(std::vector<ProcessTimesOf>* out) {
  out->clear();
  std::vector<unsigned char>& buf = names_->info;
  if (buf.size() < 256 * 1024) buf.resize(256 * 1024);
  NTSTATUS status = kStatusInfoLengthMismatch;
  // The table grows between the size query and the read: a few tries, each
  // with room to spare, then give up.
  for (int tries = 0; tries < 4; ++tries) {
    ULONG needed = 0;
    status = ::NtQuerySystemInformation(SystemProcessInformation, buf.data(), static_cast<ULONG>(buf.size()), &needed);
    if (status != kStatusInfoLengthMismatch) break;
    buf.resize(std::max<std::size_t>(buf.size() * 2, static_cast<std::size_t>(needed) + 64 * 1024));
  }
  if (status < 0) return false;
  std::size_t at = 0;
  for (;;) {
    if (at + sizeof(ProcessInfoHead) > buf.size()) break;
    ProcessInfoHead head;
    std::memcpy(&head, buf.data() + at, sizeof head);
    ProcessTimesOf t;
    t.pid = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(head.unique_process_id));
    // 100-ns units, as GetProcessTimes gives them.
    t.times.kernel_ms = head.kernel_time.QuadPart / 10000;
    t.times.user_ms = head.user_time.QuadPart / 10000;
    t.times.start = static_cast<std::uint64_t>(head.create_time.QuadPart);
    out->push_back(t);
    if (head.next_entry_offset == 0) break;
    at += head.next_entry_offset;
  }
  return !out->empty();
}

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

namespace {

// A path in the system code page as UTF-16; false when it cannot be
// converted.
bool Wide(const std::string& s, std::wstring* out) {
  out->clear();
  if (s.empty()) return true;
  if (s.size() > 0x7FFFFFFF) return false;
  const int n = ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<std::size_t>(n));
  return ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out->data(), n) == n;
}

}  // namespace

std::string LongProgramPath(const std::string& path, ShortNames names) {
  // Every short name the system makes holds a '~' (the start of the long
  // name, '~' and a number or a hash): asked for those only, a path without
  // one, which is nearly every process's, costs no call. (A short name set
  // by hand without '~' is then taken as it is.)
  if (names == ShortNames::kWithTilde && path.find('~') == std::string::npos) return path;
  const DWORD need = ::GetLongPathNameA(path.c_str(), nullptr, 0);
  if (need == 0) return path;
  std::string out(need, '\0');
  const DWORD got = ::GetLongPathNameA(path.c_str(), out.data(), need);
  if (got == 0 || got >= need) return path;
  out.resize(got);
  return out;
}

bool SameProgramPath(const std::string& a, const std::string& b) {
  // File systems compare names by upper-casing each UTF-16 unit through the
  // system's table, not by the user's language (as CharUpper and
  // LCMapString would) nor by ASCII alone; CompareStringOrdinal ignoring
  // case uses that table.
  std::wstring wa, wb;
  // Wide refuses texts past int's range, and a text has no more UTF-16
  // units than bytes: the sizes fit the call.
  if (!Wide(a, &wa) || !Wide(b, &wb)) {
    return SameName(a.c_str(), b);
  }
  return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()),
                                TRUE) == CSTR_EQUAL;
}

std::string GetProcessExePath(std::uint32_t pid, const std::string& exe_name) {
  // A module snapshot asked for id 0 walks this process's own modules.
  if (pid == kIdleProcessId) return {};
  // The image name query needs only the limited right, which protected and
  // other sessions' processes grant; the module walk is the fallback.
  {
    Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (h.valid()) {
      char buf[MAX_PATH * 4];
      DWORD size = sizeof buf;
      if (::QueryFullProcessImageNameA(h.get(), 0, buf, &size) && size > 0) return std::string(buf, size);
    }
  }
  return ModulePath(pid, exe_name);
}

std::string OwnImagePath() {
  // The module name (GetModuleFileNameA) is the path the program was started
  // by, an alias when it was started through a junction or a substituted
  // drive; the image query names the file as it does for every other
  // process.
  std::string path = GetProcessExePath(::GetCurrentProcessId(), "");
  return path.empty() ? ProgramPath() : path;
}

namespace {

template <typename F>
void ForEachProcess(F&& f) {
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return;
  PROCESSENTRY32 pe{};
  pe.dwSize = sizeof pe;
  if (!::Process32First(snap.get(), &pe)) return;
  do {
    if (!f(pe)) return;
    pe.dwSize = sizeof pe;
  } while (::Process32Next(snap.get(), &pe));
}

}  // namespace

std::uint32_t FindProcessByPath(const std::string& path, std::uint32_t excluded) {
  std::uint32_t found = 0;
  if (path.empty()) return 0;
  const std::string wanted = LongProgramPath(path);
  ForEachProcess([&](const PROCESSENTRY32& pe) {
    if (pe.th32ProcessID == excluded || pe.th32ProcessID == 0) return true;
    std::string exe = GetProcessExePath(pe.th32ProcessID, pe.szExeFile);
    if (!exe.empty() && SameProgramPath(LongProgramPath(exe), wanted)) {
      found = pe.th32ProcessID;
      return false;
    }
    return true;
  });
  return found;
}

int KillProcess(std::uint32_t pid, int wait_ms) {
  Handle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!h.valid()) return 0;
  if (!::TerminateProcess(h.get(), 0)) return 0;
  ::WaitForSingleObject(h.get(), static_cast<DWORD>(std::max(wait_ms, 0)));
  return 1;
}

void KillProcessesByPath(const std::string& path) {
  if (path.empty()) return;
  std::vector<std::uint32_t> victims;
  const DWORD self = ::GetCurrentProcessId();
  const std::string wanted = LongProgramPath(path);
  ForEachProcess([&](const PROCESSENTRY32& pe) {
    if (pe.th32ProcessID != self && pe.th32ProcessID != 0) {
      std::string exe = GetProcessExePath(pe.th32ProcessID, pe.szExeFile);
      if (!exe.empty() && SameProgramPath(LongProgramPath(exe), wanted)) victims.push_back(pe.th32ProcessID);
    }
    return true;
  });
  for (std::uint32_t pid : victims) KillProcess(pid);
}

int StartProcess(const std::string& command_line, StartWindow window) {
  return StartDetached(command_line, window) ? 1 : 0;
}

}  // namespace orv::platform
