// The host's event logs ("system", "application"): records read newest
// first or forward from a given record, the message module of an event
// source, and message texts as a module holds them.
//
// Windows: OpenEventLogA / ReadEventLogA (backwards, or a seek read
// forwards), the registry's "EventMessageFile" of the source (any size),
// ExpandEnvironmentStringsA, LoadLibraryExA as a data file and FormatMessageA
// with its inserts left in place. Linux has no such log: opening fails, and
// the event-log poller takes its open-failure path.
//
// Parsing raw records and substituting insertion strings are platform-free
// functions over bytes, tested natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
  std::int64_t time_written = 0;     // when the log took it (seconds since 1970, UTC)
  std::string source;                // the event source's name
  std::vector<std::string> strings;  // the insertion strings, in order
};

// An opened event log. Read from the newest record to the oldest, unless
// SeekForward was called before the first Next.
class EventLogReader {
 public:
  virtual ~EventLogReader() = default;
  // Makes the following Next calls read forward (oldest first), starting
  // with the record numbered number. When the log holds no such record (it
  // was cleared or has wrapped past it) the first Next fails: a seek to a
  // missing record cannot be told from a read that fails.
  virtual void SeekForward(std::uint32_t number) = 0;
  // The next record in the reading direction; false when the reading
  // stopped, and every later call is false too.
  virtual bool Next(EventRecord* out) = 0;
  // After Next answered false: true when the log could not be read further
  // (a read that failed, bytes that hold no whole record, a record too long
  // for any buffer), false when the reading reached the end of the log.
  // The records not delivered may follow; nothing is known of them.
  virtual bool Failed() const = 0;
};

// What one read call of the host's log came to (the Windows reader's
// ReadEventLogA; a plain function so that its cases are tested natively).
enum class EventReadEnd {
  kRecords,  // whole records, delivered to out
  kEnd,      // the end of the log: ERROR_HANDLE_EOF, or no byte delivered
  kGrow,     // a record longer than the buffer, within max: read again into needed bytes
  kFailed,   // any other error, a count beyond the buffer, bytes that are not
             // whole records (those before them delivered), a record longer than max
};
inline constexpr std::uint32_t kErrorHandleEof = 38;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
// ok, error: the call's result and the error after a failed call; data,
// read: the buffer and the bytes the call delivered; buffer: the buffer's
// size; needed: the size the call asked for; max: the largest buffer the
// reader grows to.
EventReadEnd TakeEventRead(bool ok, std::uint32_t error, const unsigned char* data, std::size_t read,
                           std::size_t buffer, std::size_t needed, std::size_t max, std::vector<EventRecord>* out);

// Whether a read forward at record number lies past the newest record of a
// log that holds count records numbered on from oldest (a log's numbers are
// consecutive). A number below the oldest (the log wrapped past it) is not:
// a read there fails. The Windows reader asks this before every seek read
// after the first, so that reaching the newest record is the end whatever
// the system answers a seek past it.
bool EventNumberPastNewest(std::uint32_t number, std::uint32_t oldest, std::uint32_t count);

// A message module loaded for formatting.
class MessageModule {
 public:
  virtual ~MessageModule() = default;
  // The text of message id as the module holds it, with its insert
  // sequences ("%1", "%2!d!") left in place for SubstituteInserts. False
  // when the module has no such message.
  virtual bool Text(std::uint32_t id, std::string* out) = 0;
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
  // Reads the value "EventMessageFile" of a key below HKEY_LOCAL_MACHINE,
  // whatever its size (its size is asked first): kNoKey when the key cannot
  // be opened, kNoValue when the value is missing or unreadable.
  virtual MessageFileResult MessageFile(const std::string& key_path, std::string* value) = 0;
  // Expands the environment strings ("%name%") of a text; names that are
  // not set stay as they are.
  virtual std::string ExpandEnvironment(const std::string& text) = 0;
  // Loads a module as a data file; null when it cannot be loaded.
  virtual std::unique_ptr<MessageModule> LoadModule(const std::string& path) = 0;
};

// The running host's event logs (stateless, shareable).
EventLogSource& HostEventLog();

// Walks the raw records that one read delivered (the layout of the Windows
// event-log record: a 56-byte head, the source name, the computer name, the
// insertion strings at their offset, the length again at the end). Every
// length and offset is checked against the buffer: a record that does not
// fit ends the walk. Returns the number of bytes taken by the whole records
// appended to out.
std::size_t ParseEventRecords(const unsigned char* data, std::size_t size, std::vector<EventRecord>* out);

// A message's insert sequences replaced by the record's insertion strings,
// the other escapes resolved as the system formatter defines them:
//   "%1" to "%99"  the string of that number as it stands, also when the
//                  insert names a format ("%1!d!", "%2!S!": the format is
//                  dropped); a string the record does not carry is empty;
//   "%0"           ends the message;
//   "%n" "%r" "%t" line break, carriage return, tab;
//   "%%" "% " "%." "%!"  the character after the '%' (likewise any other);
//   a '%' that ends the text stays.
// Nothing is read outside text and strings; the result is cut at max_out
// bytes.
std::string SubstituteInserts(std::string_view text, const std::vector<std::string>& strings,
                              std::size_t max_out = 64 * 1024);

}  // namespace orv::platform
