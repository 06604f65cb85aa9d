#include "platform/event_log.h"

#include <windows.h>

#include <cstring>
#include <deque>

namespace orv::platform {

namespace {

// A record longer than the read buffer makes ReadEventLogA fail with
// ERROR_INSUFFICIENT_BUFFER and report the size it needs; the buffer grows to
// that size, up to this bound, so a long record does not hide the others.
// One longer still is a read that fails, not the end of the log.
constexpr DWORD kFirstBuffer = 16 * 1024;
constexpr DWORD kMaxBuffer = 1024 * 1024;
// "EventMessageFile" values longer than this are not module lists.
constexpr DWORD kMaxValue = 64 * 1024;
static_assert(kErrorHandleEof == ERROR_HANDLE_EOF && kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER);

class Win32EventLogReader final : public EventLogReader {
 public:
  explicit Win32EventLogReader(HANDLE h) : h_(h), buffer_(kFirstBuffer) {}
  ~Win32EventLogReader() override { ::CloseEventLog(h_); }
  Win32EventLogReader(const Win32EventLogReader&) = delete;
  Win32EventLogReader& operator=(const Win32EventLogReader&) = delete;

  void SeekForward(std::uint32_t number) override {
    forward_ = true;
    next_ = number;
  }

  bool Next(EventRecord* out) override {
    while (pending_.empty()) {
      if (stopped_) return false;
      ReadBatch();
    }
    *out = std::move(pending_.front());
    pending_.pop_front();
    return true;
  }

  bool Failed() const override { return pending_.empty() && failed_; }

 private:
  // One batch into pending_, or the reading stopped (stopped_, failed_).
  void ReadBatch() {
    // Forwards, past the newest record is the end, known from the log's own
    // count rather than from a seek read there, whose answer need not be
    // ERROR_HANDLE_EOF. (The first seek, at the cursor's record, is not
    // bounded: a record that is missing there is a read that fails.)
    DWORD oldest = 0, count = 0;
    if (forward_ && delivered_ && ::GetOldestEventLogRecord(h_, &oldest) && ::GetNumberOfEventLogRecords(h_, &count) &&
        EventNumberPastNewest(next_, oldest, count)) {
      stopped_ = true;
      return;
    }
    for (;;) {
      DWORD read = 0, needed = 0;
      // Forwards, every batch is a seek read at the record after the last
      // one delivered: the position never depends on the handle's own.
      const DWORD flags = forward_ ? (EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ)
                                   : (EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ);
      const BOOL ok = ::ReadEventLogA(h_, flags, forward_ ? next_ : 0, buffer_.data(),
                                      static_cast<DWORD>(buffer_.size()), &read, &needed);
      const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
      std::vector<EventRecord> records;
      const EventReadEnd end = TakeEventRead(ok != FALSE, error, buffer_.data(), read, buffer_.size(), needed,
                                             kMaxBuffer, &records);
      if (end == EventReadEnd::kGrow) {
        buffer_.resize(needed);
        continue;
      }
      if (forward_ && !records.empty()) {
        next_ = records.back().record_number + 1;
        delivered_ = true;
      }
      for (EventRecord& r : records) pending_.push_back(std::move(r));
      if (end != EventReadEnd::kRecords) {
        stopped_ = true;
        failed_ = end == EventReadEnd::kFailed;
      }
      return;
    }
  }

  HANDLE h_;
  std::vector<unsigned char> buffer_;
  std::deque<EventRecord> pending_;
  bool stopped_ = false;
  bool failed_ = false;
  bool forward_ = false;
  bool delivered_ = false;  // forwards: a batch delivered records
  DWORD next_ = 0;
};

class Win32MessageModule final : public MessageModule {
 public:
  explicit Win32MessageModule(HMODULE h) : h_(h) {}
  ~Win32MessageModule() override { ::FreeLibrary(h_); }
  Win32MessageModule(const Win32MessageModule&) = delete;
  Win32MessageModule& operator=(const Win32MessageModule&) = delete;

  bool Text(std::uint32_t id, std::string* out) override {
    // The inserts are left in place: the formatter never reads an argument,
    // so no insert type ("%1!d!", "%1!S!") can make it read what the record
    // does not hold.
    char* text = nullptr;
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               h_, id, 0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (n == 0 || !text) {
      if (text) ::LocalFree(text);
      return false;
    }
    out->assign(text, n);
    ::LocalFree(text);
    return true;
  }

 private:
  HMODULE h_;
};

class Win32EventLog final : public EventLogSource {
 public:
  std::string WindowsDirectory() override {
    UINT need = ::GetWindowsDirectoryA(nullptr, 0);
    if (need == 0 || need > 32768) return {};
    std::string dir(need, '\0');
    UINT got = ::GetWindowsDirectoryA(dir.data(), need);
    if (got == 0 || got >= need) return {};
    dir.resize(got);
    return dir;
  }

  std::unique_ptr<EventLogReader> Open(const std::string& log_name) override {
    HANDLE h = ::OpenEventLogA(nullptr, log_name.c_str());
    if (!h) return nullptr;
    return std::make_unique<Win32EventLogReader>(h);
  }

  MessageFileResult MessageFile(const std::string& key_path, std::string* value) override {
    HKEY key = nullptr;
    if (::RegOpenKeyA(HKEY_LOCAL_MACHINE, key_path.c_str(), &key) != ERROR_SUCCESS) return MessageFileResult::kNoKey;
    MessageFileResult result = MessageFileResult::kNoValue;
    DWORD size = 0;
    DWORD type = 0;
    LONG rc = ::RegQueryValueExA(key, "EventMessageFile", nullptr, &type, nullptr, &size);
    // The value may change between the two calls: asked again while it grows.
    for (int attempt = 0; attempt < 3 && rc == ERROR_SUCCESS && size <= kMaxValue; ++attempt) {
      std::vector<unsigned char> buf(size + 1, 0);
      DWORD got = size;
      rc = ::RegQueryValueExA(key, "EventMessageFile", nullptr, &type, buf.data(), &got);
      if (rc == ERROR_MORE_DATA) {
        size = got;
        rc = ERROR_SUCCESS;
        continue;
      }
      if (rc != ERROR_SUCCESS || got > size) break;
      // The stored bytes need not end with a zero; buf has one beyond them.
      const void* zero = std::memchr(buf.data(), 0, got);
      const std::size_t len = zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - buf.data()) : got;
      value->assign(reinterpret_cast<const char*>(buf.data()), len);
      result = MessageFileResult::kOk;
      break;
    }
    ::RegCloseKey(key);
    return result;
  }

  std::string ExpandEnvironment(const std::string& text) override {
    DWORD need = ::ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
    if (need == 0 || need > 32768) return text;
    // One spare byte: the ANSI call may count one more than it writes.
    std::vector<char> out(need + 1, '\0');
    DWORD got = ::ExpandEnvironmentStringsA(text.c_str(), out.data(), need);
    if (got == 0 || got > need) return text;
    return std::string(out.data());
  }

  std::unique_ptr<MessageModule> LoadModule(const std::string& path) override {
    HMODULE h = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!h) return nullptr;
    return std::make_unique<Win32MessageModule>(h);
  }
};

}  // namespace

EventLogSource& HostEventLog() {
  static Win32EventLog source;
  return source;
}

}  // namespace orv::platform
