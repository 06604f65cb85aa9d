// The host's service manager: register, remove, start (with arguments),
// stop and query a service, and run this process as a service.
//
// Windows: the Service Control Manager. Linux has none; the stand-in keeps
// one small state file per service in the program's conf folder
// ("<name>.svc": binary path, state, process id, start arguments). Start
// spawns the binary detached, stop sends it SIGTERM, and the state of a
// service whose recorded process no longer runs reads as stopped. A record
// is replaced whole (written beside it, flushed, renamed over it) under a
// lock file of its own ("<name>.svc.lock"), so it is always the old record
// or the new one; a record that cannot be read reads as no service
// (kServiceUnavailable), and registering over it fails with the system's
// text for a corrupt file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv::platform {

// Service states as the service manager reports them.
enum ServiceState : int {
  kServiceUnavailable = -1,  // no manager, no such service, or the query failed
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
  kServiceContinuePending = 5,
  kServicePausePending = 6,
  kServicePaused = 7,
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // The service's current state, or kServiceUnavailable.
  virtual int QueryState(const std::string& name) = 0;
  // Asks the manager to start the service with these start arguments (the
  // service name itself is not among them). True when the request was
  // accepted.
  virtual bool Start(const std::string& name, const std::vector<std::string>& args) = 0;
  // Sends the stop control; true when it was accepted.
  virtual bool Stop(const std::string& name) = 0;
  // Registers an own-process service that starts automatically with normal
  // error control under the local system account. binary_path is the
  // program's full path (quoted here when it holds blanks). On failure the
  // system's error text is in *error.
  virtual bool Create(const std::string& name, const std::string& display_name, const std::string& binary_path,
                      std::string* error) = 0;
  // Removes the service; on failure the error text is in *error.
  virtual bool Delete(const std::string& name, std::string* error) = 0;
};

// The host's service manager. conf_folder is where the Linux stand-in keeps
// its state files (the program folder's conf folder); Windows ignores it.
std::unique_ptr<ServiceControl> MakeServiceControl(const std::string& conf_folder);

#ifndef _WIN32
// The steps of a write of the Linux stand-in's record.
enum class RecordStep { kOpenTemp, kWrite, kFlush, kRename };
// Asked before each step of every record write; true makes that step fail
// as its system call would (a failed write after storing half the record).
using RecordFault = std::function<bool(RecordStep)>;
// The stand-in with its record writes going through fault.
std::unique_ptr<ServiceControl> MakeServiceControl(const std::string& conf_folder, RecordFault fault);
#endif

// Access rights of the Windows service manager's opens, with its values.
namespace service_rights {
inline constexpr std::uint32_t kManagerConnect = 0x0001;        // SC_MANAGER_CONNECT
inline constexpr std::uint32_t kManagerCreateService = 0x0002;  // SC_MANAGER_CREATE_SERVICE
inline constexpr std::uint32_t kQueryStatus = 0x0004;           // SERVICE_QUERY_STATUS
inline constexpr std::uint32_t kStart = 0x0010;                 // SERVICE_START
inline constexpr std::uint32_t kStop = 0x0020;                  // SERVICE_STOP
inline constexpr std::uint32_t kDelete = 0x00010000;            // DELETE
}  // namespace service_rights

// The Windows service manager's own calls, one each, every open with the
// access it asks for. The Windows service control goes through them, so a
// test can script a manager (one that refuses full access to a caller
// without elevation, as Windows does).
class ServiceManagerCalls {
 public:
  using Handle = std::uintptr_t;  // 0: none
  virtual ~ServiceManagerCalls() = default;
  virtual Handle OpenManager(std::uint32_t access) = 0;
  virtual Handle OpenServiceHandle(Handle manager, const std::string& name, std::uint32_t access) = 0;
  // Registers an own-process, automatic-start service with normal error
  // control under the local system account; the new service's handle.
  virtual Handle CreateServiceHandle(Handle manager, const std::string& name, const std::string& display_name,
                                     const std::string& binary_path, std::uint32_t access) = 0;
  virtual bool QueryState(Handle service, int* state) = 0;
  virtual bool StartWithArgs(Handle service, const std::vector<std::string>& args) = 0;
  virtual bool SendStop(Handle service) = 0;
  virtual bool Remove(Handle service) = 0;
  virtual void Close(Handle handle) = 0;
  // The system's text of the error of the last call that failed.
  virtual std::string LastErrorText() = 0;
};

// The service control over those calls (what MakeServiceControl gives on
// Windows). Each operation asks for the rights it uses and no more, so a
// caller without elevation can still read the state: a query opens the
// manager to connect and the service to query its status; a start, a stop
// and a removal open the service to start, to stop and to delete it; a
// registration opens the manager to create a service.
std::unique_ptr<ServiceControl> MakeServiceControlOver(std::shared_ptr<ServiceManagerCalls> calls);

// What a service does when the manager starts and stops it.
struct ServiceHandlers {
  // Runs on the service thread with the start arguments (without the
  // service name); the service counts as running once it returns.
  std::function<void(const std::vector<std::string>& args)> start;
  // Runs when the stop control arrives (after start has returned); the
  // service counts as stopped once it returns.
  std::function<void()> stop;
  // Runs at once when the stop control arrives, on the thread that receives
  // it, even while start still runs, so that a long start can be cut short.
  // It must only signal, never wait.
  std::function<void()> stop_requested;
};

// Connects this process to the service manager as the service `name` and
// runs it until it stops. False, with the system's error text in *error,
// when the process was not started by the service manager.
bool RunAsService(const std::string& name, const std::string& conf_folder, const ServiceHandlers& handlers,
                  std::string* error);

}  // namespace orv::platform
