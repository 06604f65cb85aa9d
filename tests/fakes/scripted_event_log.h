// Scripted event logs and message modules for the event-log poller: records
// per log (newest first), registry values per key path, and message
// templates per module path and event identifier.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_log.h"
#include "platform/file_status.h"

namespace orv::test {

class ScriptedEventLog : public platform::EventLogSource {
 public:
  std::string WindowsDirectory() override { return windows_directory; }
  std::unique_ptr<platform::EventLogReader> Open(const std::string& log_name) override;
  platform::MessageFileResult MessageFile(const std::string& key_path, std::size_t max_bytes,
                                          std::string* value) override;
  std::unique_ptr<platform::MessageModule> LoadModule(const std::string& path) override;

  // Adds a record to a log; records added later are older (read after).
  platform::EventRecord& Add(const std::string& log_name, std::uint16_t type, const std::string& source,
                             std::uint32_t event_id, std::int64_t time, std::vector<std::string> strings = {});
  // Registers a source's message file and a template in that module. A
  // template names insertion strings as %1 to %99.
  void Source(const std::string& log_name, const std::string& source, const std::string& message_file);
  void Message(const std::string& module_path, std::uint32_t event_id, const std::string& text);

  std::string windows_directory = "C:\\WINDOWS";
  std::map<std::string, std::vector<platform::EventRecord>> logs;
  std::set<std::string> refused;                // logs that fail to open
  std::map<std::string, std::string> values;    // key path -> EventMessageFile
  std::set<std::string> keys_without_value;     // keys that exist without the value
  std::map<std::pair<std::string, std::uint32_t>, std::string> messages;  // (module, id) -> template
  std::set<std::string> modules;                // module paths that load

  std::vector<std::string> opened;         // logs asked for, in order
  std::vector<std::string> loaded;         // module paths asked for, in order
  std::size_t max_args_seen = 0;           // most insertion strings given to a Format call
  std::size_t value_limit_seen = 0;        // max_bytes of the last MessageFile call
};

// Watched files as a test scripts them: a path is found when it has an entry.
class ScriptedFileStatus : public platform::FileStatusSource {
 public:
  bool Status(const std::string& path, platform::FileStatus* out) override {
    asked.push_back(path);
    auto it = files.find(path);
    if (it == files.end()) return false;
    *out = it->second;
    return true;
  }
  void Set(const std::string& path, std::int64_t last_write) { files[path].last_write = last_write; }
  void Remove(const std::string& path) { files.erase(path); }

  std::map<std::string, platform::FileStatus> files;
  std::vector<std::string> asked;
};

}  // namespace orv::test
