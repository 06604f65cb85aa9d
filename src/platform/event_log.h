// The host's event logs ("system", "application"): records read newest
// first, the message module of an event source, and message texts formatted
// from a module with a record's insertion strings.
//
// Windows: OpenEventLogA / ReadEventLogA backwards, the registry's
// "EventMessageFile" of the source, LoadLibraryExA as a data file and
// FormatMessageA. Linux has no such log: opening fails, and the event-log
// poller takes its open-failure path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::platform {

// Record types of the event log.
inline constexpr std::uint16_t kEventError = 1;
inline constexpr std::uint16_t kEventWarning = 2;

// One record of an event log.
struct EventRecord {
  std::uint32_t record_number = 0;
  std::uint32_t event_id = 0;        // the full event identifier
  std::uint16_t event_type = 0;      // 1 error, 2 warning, 4 information, ...
  std::int64_t time_generated = 0;   // seconds since 1970 (UTC)
  std::string source;                // the event source's name
  std::vector<std::string> strings;  // the insertion strings, in order
};

// An opened event log, read from the newest record to the oldest.
class EventLogReader {
 public:
  virtual ~EventLogReader() = default;
  // The next older record; false at the end of the log or when the log
  // cannot be read further.
  virtual bool Next(EventRecord* out) = 0;
};

// A message module loaded for formatting.
class MessageModule {
 public:
  virtual ~MessageModule() = default;
  // Formats message id with args as the insertion strings %1, %2, ... (the
  // caller supplies every string the message may name). False when the
  // module has no such message or formatting failed.
  virtual bool Format(std::uint32_t id, const std::vector<std::string>& args, std::string* out) = 0;
};

enum class MessageFileResult { kOk, kNoKey, kNoValue };

// The event logs and their message modules. Pollers take one by reference
// so that tests can script records, registry values and modules.
class EventLogSource {
 public:
  virtual ~EventLogSource() = default;
  // The Windows directory ("" when unknown or not on Windows).
  virtual std::string WindowsDirectory() = 0;
  // Opens a log by name on the local machine; null when it cannot be opened.
  virtual std::unique_ptr<EventLogReader> Open(const std::string& log_name) = 0;
  // Reads the value "EventMessageFile" of a key below HKEY_LOCAL_MACHINE
  // into at most max_bytes (terminating zero included): kNoKey when the key
  // cannot be opened, kNoValue when the value is missing or longer.
  virtual MessageFileResult MessageFile(const std::string& key_path, std::size_t max_bytes, std::string* value) = 0;
  // Loads a module as a data file; null when it cannot be loaded.
  virtual std::unique_ptr<MessageModule> LoadModule(const std::string& path) = 0;
};

// The running host's event logs (stateless, shareable).
EventLogSource& HostEventLog();

// Walks the raw records that one backwards read delivered (the layout of
// the Windows event-log record: a 56-byte head, the source name, the
// computer name, the insertion strings at their offset, the length again at
// the end). Every length and offset is checked against the buffer: a record
// that does not fit ends the walk. Returns the number of bytes taken by the
// whole records appended to out.
std::size_t ParseEventRecords(const unsigned char* data, std::size_t size, std::vector<EventRecord>* out);

}  // namespace orv::platform
