#include "platform/event_log.h"

namespace orv::platform {

namespace {

// Linux keeps no Windows event log: no log opens, no source has a message
// module. The event-log poller then takes its open-failure path.
class NoEventLog final : public EventLogSource {
 public:
  std::string WindowsDirectory() override { return {}; }
  std::unique_ptr<EventLogReader> Open(const std::string&) override { return nullptr; }
  MessageFileResult MessageFile(const std::string&, std::string*) override { return MessageFileResult::kNoKey; }
  std::string ExpandEnvironment(const std::string& text) override { return text; }
  std::unique_ptr<MessageModule> LoadModule(const std::string&) override { return nullptr; }
};

}  // namespace

EventLogSource& HostEventLog() {
  static NoEventLog source;
  return source;
}

}  // namespace orv::platform
