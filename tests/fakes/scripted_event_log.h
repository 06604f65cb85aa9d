// Scripted event logs and message modules for the event-log poller: records
// per log (newest first, numbered from the oldest up), registry values per
// key path, and message texts per module path and event identifier.
//
// Every record a reader delivers goes through the raw layout of a real
// event-log record and back through platform::ParseEventRecords, so the
// poller's tests cross the same seam as a read from the host's log.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_log.h"
#include "platform/file_status.h"

namespace orv::test {

// The bytes of one record as a read of the host's log delivers it: the
// 56-byte head, source and computer names, the insertion strings, padding to
// four bytes and the length again.
std::string RawEventRecord(const platform::EventRecord& r, const std::string& computer = "HOST");

class ScriptedEventLog : public platform::EventLogSource {
 public:
  std::string WindowsDirectory() override { return windows_directory; }
  std::unique_ptr<platform::EventLogReader> Open(const std::string& log_name) override;
  platform::MessageFileResult MessageFile(const std::string& key_path, std::string* value) override;
  std::string ExpandEnvironment(const std::string& text) override;
  std::unique_ptr<platform::MessageModule> LoadModule(const std::string& path) override;

  // Adds a record to a log, generated and written at time (a test may set
  // its time_written apart); records added later are older (read after).
  platform::EventRecord& Add(const std::string& log_name, std::uint16_t type, const std::string& source,
                             std::uint32_t event_id, std::int64_t time, std::vector<std::string> strings = {});
  // Writes a record newer than every other, with the next record number.
  platform::EventRecord& AddNewest(const std::string& log_name, std::uint16_t type, const std::string& source,
                                   std::uint32_t event_id, std::int64_t time, std::vector<std::string> strings = {});
  // Clears a log: the next record written is numbered 1 again.
  void Clear(const std::string& log_name);
  // Drops the n oldest records, as a full log that wraps does.
  void Wrap(const std::string& log_name, std::size_t n);
  // Number of the oldest record of a log.
  std::uint32_t Oldest(const std::string& log_name) { return first_number[log_name]; }

  // Registers a source's message file and a message text in a module. The
  // text is what the system formatter gives with its inserts left in place.
  void Source(const std::string& log_name, const std::string& source, const std::string& message_file);
  void Message(const std::string& module_path, std::uint32_t event_id, const std::string& text);

  std::string windows_directory = "C:\\WINDOWS";
  std::map<std::string, std::string> environment;  // name -> value, for "%name%"
  std::map<std::string, std::deque<platform::EventRecord>> logs;  // newest first
  std::map<std::string, std::uint32_t> first_number;  // number of each log's oldest record (1 when unset)
  std::set<std::string> refused;                // logs that fail to open
  std::size_t failing_seeks = 0;                // the next this many seeks find no record, as a read that fails
  // Reads of a log that fail after delivering `after` records, in one
  // direction: forward from a seek, or newest first. A reader takes the
  // first that fits it at its first Next (once: removed then; else it stays,
  // for every such reader until the test removes it, as over a whole pass).
  struct FailingRead {
    std::string log;
    bool forward = false;
    std::size_t after = 0;
    bool once = true;
  };
  std::vector<FailingRead> failing_reads;
  // The scripted failures that readers met, in order (a failing seek as a
  // forward read failing after 0 records).
  std::vector<FailingRead> reads_failed;
  std::map<std::string, std::string> values;    // key path -> EventMessageFile
  std::set<std::string> keys_without_value;     // keys that exist without the value
  std::map<std::pair<std::string, std::uint32_t>, std::string> messages;  // (module, id) -> text
  std::set<std::string> modules;                // module paths that load

  std::vector<std::string> opened;  // logs asked for, in order
  std::vector<std::string> loaded;  // module paths asked for, in order
  std::size_t records_read = 0;     // records delivered by every reader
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
  // Last-write time in whole seconds, or with its nanoseconds.
  void Set(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds = 0) {
    files[path].last_write_ns = seconds * 1000000000 + nanoseconds;
  }
  void Remove(const std::string& path) { files.erase(path); }

  std::map<std::string, platform::FileStatus> files;
  std::vector<std::string> asked;
};

}  // namespace orv::test
