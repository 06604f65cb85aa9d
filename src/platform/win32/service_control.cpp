/*
 * Connects the platform's service interface to the Windows Service Control Manager. One class
 * passes each manager call to its ANSI function, and a set of globals carries the single service
 * this process runs from RunAsService into the dispatcher's callbacks. RunAsService fills those
 * globals and creates the stop event, then blocks in StartServiceCtrlDispatcherA until
 * ServiceEntry returns. ServiceEntry registers ControlHandler, reports start pending, runs the
 * start handler, reports running and waits on the event. ControlHandler sets the event on stop or
 * shutdown, after which ServiceEntry runs the stop handler and reports stopped.
 */
#include "platform/service_control.h"

#include <windows.h>

#include <mutex>

namespace orv::platform {

namespace {

// The system allocates the message buffer, and it is freed with LocalFree. Trailing line breaks
// and blanks are trimmed. A code the system has no text for gives "System error" and the number.
std::string ErrorText(DWORD code) {
  char* text = nullptr;
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out;
  if (n && text) {
    out.assign(text, n);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ')) out.pop_back();
  } else {
    out = "System error " + std::to_string(code);
  }
  if (text) ::LocalFree(text);
  return out;
}

// Access masks pass through the interface unconverted, so the interface's right constants must
// equal the Windows ones.
static_assert(service_rights::kManagerConnect == SC_MANAGER_CONNECT);
static_assert(service_rights::kManagerCreateService == SC_MANAGER_CREATE_SERVICE);
static_assert(service_rights::kQueryStatus == SERVICE_QUERY_STATUS);
static_assert(service_rights::kStart == SERVICE_START);
static_assert(service_rights::kStop == SERVICE_STOP);
static_assert(service_rights::kDelete == DELETE);

// Handles cross the interface as opaque values; these casts turn them into SC_HANDLE and back.
SC_HANDLE ToSc(ServiceManagerCalls::Handle h) { return reinterpret_cast<SC_HANDLE>(h); }
ServiceManagerCalls::Handle FromSc(SC_HANDLE h) { return reinterpret_cast<ServiceManagerCalls::Handle>(h); }

// The Service Control Manager's calls (ANSI interface).
class WindowsServiceManagerCalls final : public ServiceManagerCalls {
 public:
  Handle OpenManager(std::uint32_t access) override { return FromSc(::OpenSCManagerA(nullptr, nullptr, access)); }
  Handle OpenServiceHandle(Handle manager, const std::string& name, std::uint32_t access) override {
    return FromSc(::OpenServiceA(ToSc(manager), name.c_str(), access));
  }
  Handle CreateServiceHandle(Handle manager, const std::string& name, const std::string& display_name,
                             const std::string& binary_path, std::uint32_t access) override {
    // An unquoted path with blanks would let the manager run a program
    // named by the path's first words.
    std::string path = binary_path.find_first_of(" \t") == std::string::npos ? binary_path : "\"" + binary_path + "\"";
    // Created as an own-process, auto-start service with normal error control, and with no group,
    // dependencies, account or password.
    return FromSc(::CreateServiceA(ToSc(manager), name.c_str(), display_name.c_str(), access, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr));
  }
  bool QueryState(Handle service, int* state) override {
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(ToSc(service), &status)) return false;
    *state = static_cast<int>(status.dwCurrentState);
    return true;
  }
  bool StartWithArgs(Handle service, const std::vector<std::string>& args) override {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    // An empty argument list is sent as a null array with a count of zero.
    return ::StartServiceA(ToSc(service), static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data()) != 0;
  }
  bool SendStop(Handle service) override {
    SERVICE_STATUS status{};
    return ::ControlService(ToSc(service), SERVICE_CONTROL_STOP, &status) != 0;
  }
  bool Remove(Handle service) override { return ::DeleteService(ToSc(service)) != 0; }
  void Close(Handle handle) override { ::CloseServiceHandle(ToSc(handle)); }
  std::string LastErrorText() override { return ErrorText(::GetLastError()); }
};

// The one service this process runs; the dispatcher's callbacks reach it
// through these globals.
struct Running {
  std::string name;
  const ServiceHandlers* handlers = nullptr;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  HANDLE stop_event = nullptr;
  std::mutex mu;
  SERVICE_STATUS status{};
};
Running g_service;

// The check point rises with each pending report and returns to 0 on running or stopped. For
// example, start pending gives 1, a stop during the start gives 2, and stopped gives 0. Nothing is
// sent before the status handle exists.
void ReportStatus(DWORD state, DWORD wait_hint) {
  std::lock_guard<std::mutex> lock(g_service.mu);
  g_service.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_service.status.dwCurrentState = state;
  // Only stop is offered: while running, and while starting so that a stop
  // can cut a long start (the upgrade) short.
  g_service.status.dwControlsAccepted =
      (state == SERVICE_RUNNING || state == SERVICE_START_PENDING) ? SERVICE_ACCEPT_STOP : 0;
  g_service.status.dwWin32ExitCode = NO_ERROR;
  g_service.status.dwWaitHint = wait_hint;
  g_service.status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : g_service.status.dwCheckPoint + 1;
  if (g_service.status_handle) ::SetServiceStatus(g_service.status_handle, &g_service.status);
}

// The control handler only passes the stop on to the service thread.
DWORD WINAPI ControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // Reported before the event is set, allowing 30000 ms until the next report.
      ReportStatus(SERVICE_STOP_PENDING, 30000);
      ::SetEvent(g_service.stop_event);
      if (g_service.handlers->stop_requested) g_service.handlers->stop_requested();
      return NO_ERROR;
    // Needs no work, since the manager keeps the last reported status.
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Runs on a thread the dispatcher creates. argv[0] is the service name, so arguments start at 1,
// and a null entry becomes an empty string.
void WINAPI ServiceEntry(DWORD argc, LPSTR* argv) {
  g_service.status_handle = ::RegisterServiceCtrlHandlerExA(g_service.name.c_str(), ControlHandler, nullptr);
  if (!g_service.status_handle) return;
  // The start handler may wait for the upgrade up to its limit.
  ReportStatus(SERVICE_START_PENDING, 120000);
  std::vector<std::string> args;
  for (DWORD i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  if (g_service.handlers->start) g_service.handlers->start(args);
  // A stop that came during the start has already been reported pending.
  if (::WaitForSingleObject(g_service.stop_event, 0) != WAIT_OBJECT_0) ReportStatus(SERVICE_RUNNING, 0);
  ::WaitForSingleObject(g_service.stop_event, INFINITE);
  if (g_service.handlers->stop) g_service.handlers->stop();
  ReportStatus(SERVICE_STOPPED, 0);
}

}  // namespace

std::unique_ptr<ServiceControl> MakeServiceControl(const std::string& conf_folder) {
  (void)conf_folder;
  return MakeServiceControlOver(std::make_shared<WindowsServiceManagerCalls>());
}

bool RunAsService(const std::string& name, const std::string& conf_folder, const ServiceHandlers& handlers,
                  std::string* error) {
  (void)conf_folder;
  // These must be set before the dispatcher starts, because ServiceEntry and ControlHandler read
  // them on the dispatcher's threads.
  g_service.name = name;
  g_service.handlers = &handlers;
  // Manual reset, so once set it stays signalled for both the zero-time check and the unbounded
  // wait in ServiceEntry.
  g_service.stop_event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!g_service.stop_event) {
    *error = ErrorText(::GetLastError());
    return false;
  }
  // The table entry takes a non-const name, so a writable NUL-terminated copy is made.
  std::vector<char> service_name(name.begin(), name.end());
  service_name.push_back('\0');
  SERVICE_TABLE_ENTRYA table[] = {{service_name.data(), ServiceEntry}, {nullptr, nullptr}};
  // Blocks until the service has stopped. It fails at once when the process was not started by the
  // manager.
  bool ok = ::StartServiceCtrlDispatcherA(table) != 0;
  if (!ok) *error = ErrorText(::GetLastError());
  ::CloseHandle(g_service.stop_event);
  g_service.stop_event = nullptr;
  g_service.handlers = nullptr;
  return ok;
}

}  // namespace orv::platform
