// The service control over the Windows service manager's calls. Plain code
// on every platform, so that its rights are tested against a scripted
// manager natively as well.
#include "platform/service_control.h"

#include <utility>

namespace orv::platform {

namespace {

// A service-manager handle closed on every path.
class ScHandle {
 public:
  // Takes ownership of h, where 0 means none and is never closed. calls must outlive the handle.
  ScHandle(ServiceManagerCalls& calls, ServiceManagerCalls::Handle h) : calls_(calls), h_(h) {}
  ~ScHandle() {
    if (h_) calls_.Close(h_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ServiceManagerCalls::Handle get() const { return h_; }
  explicit operator bool() const { return h_ != 0; }

 private:
  ServiceManagerCalls& calls_;
  ServiceManagerCalls::Handle h_;
};

class ScmServiceControl final : public ServiceControl {
 public:
  explicit ScmServiceControl(std::shared_ptr<ServiceManagerCalls> calls) : calls_(std::move(calls)) {}

  int QueryState(const std::string& name) override {
    // Asks only for the connect right, so a caller without elevation can query. Every failure
    // along the way becomes kServiceUnavailable. svc is closed before scm, in reverse order of
    // declaration.
    ScHandle scm(*calls_, calls_->OpenManager(service_rights::kManagerConnect));
    if (!scm) return kServiceUnavailable;
    ScHandle svc(*calls_, calls_->OpenServiceHandle(scm.get(), name, service_rights::kQueryStatus));
    if (!svc) return kServiceUnavailable;
    int state = kServiceUnavailable;
    if (!calls_->QueryState(svc.get(), &state)) return kServiceUnavailable;
    return state;
  }

  bool Start(const std::string& name, const std::vector<std::string>& args) override {
    ScHandle scm(*calls_, calls_->OpenManager(service_rights::kManagerConnect));
    if (!scm) return false;
    ScHandle svc(*calls_, calls_->OpenServiceHandle(scm.get(), name, service_rights::kStart));
    // When the open failed, StartWithArgs is never called.
    return svc && calls_->StartWithArgs(svc.get(), args);
  }

  bool Stop(const std::string& name) override {
    ScHandle scm(*calls_, calls_->OpenManager(service_rights::kManagerConnect));
    if (!scm) return false;
    ScHandle svc(*calls_, calls_->OpenServiceHandle(scm.get(), name, service_rights::kStop));
    return svc && calls_->SendStop(svc.get());
  }

  bool Create(const std::string& name, const std::string& display_name, const std::string& binary_path,
              std::string* error) override {
    // A registration needs the create right in addition to connect. A manager that refuses it, as
    // happens without elevation, yields the failed open's error text.
    ScHandle scm(*calls_, calls_->OpenManager(service_rights::kManagerConnect | service_rights::kManagerCreateService));
    if (!scm) {
      *error = calls_->LastErrorText();
      return false;
    }
    // The new service's handle is only closed again.
    ScHandle svc(*calls_, calls_->CreateServiceHandle(scm.get(), name, display_name, binary_path,
                                                      service_rights::kQueryStatus));
    // The error text is read while the handles are still open, before any Close call runs.
    if (!svc) {
      *error = calls_->LastErrorText();
      return false;
    }
    return true;
  }

  bool Delete(const std::string& name, std::string* error) override {
    ScHandle scm(*calls_, calls_->OpenManager(service_rights::kManagerConnect));
    if (!scm) {
      *error = calls_->LastErrorText();
      return false;
    }
    ScHandle svc(*calls_, calls_->OpenServiceHandle(scm.get(), name, service_rights::kDelete));
    // A failed open and a failed removal both report through LastErrorText, which gives the text
    // of whichever call failed.
    if (!svc || !calls_->Remove(svc.get())) {
      *error = calls_->LastErrorText();
      return false;
    }
    return true;
  }

 private:
  // Shared with the caller. Every operation opens and closes its own handles, so no handle
  // outlives a call.
  std::shared_ptr<ServiceManagerCalls> calls_;
};

}  // namespace

// Nothing is opened here; the manager is first contacted by the first operation.
std::unique_ptr<ServiceControl> MakeServiceControlOver(std::shared_ptr<ServiceManagerCalls> calls) {
  return std::make_unique<ScmServiceControl>(std::move(calls));
}

}  // namespace orv::platform
