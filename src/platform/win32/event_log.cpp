#include "platform/event_log.h"

#include <windows.h>

#include <deque>

namespace orv::platform {

namespace {

// A record longer than the read buffer makes ReadEventLogA fail with
// ERROR_INSUFFICIENT_BUFFER and report the size it needs; the buffer grows to
// that size, up to this bound, so a long record does not hide the older ones.
constexpr DWORD kFirstBuffer = 16 * 1024;
constexpr DWORD kMaxBuffer = 1024 * 1024;

class Win32EventLogReader final : public EventLogReader {
 public:
  explicit Win32EventLogReader(HANDLE h) : h_(h), buffer_(kFirstBuffer) {}
  ~Win32EventLogReader() override { ::CloseEventLog(h_); }
  Win32EventLogReader(const Win32EventLogReader&) = delete;
  Win32EventLogReader& operator=(const Win32EventLogReader&) = delete;

  bool Next(EventRecord* out) override {
    while (pending_.empty()) {
      if (ended_ || !ReadBatch()) {
        ended_ = true;
        return false;
      }
    }
    *out = std::move(pending_.front());
    pending_.pop_front();
    return true;
  }

 private:
  bool ReadBatch() {
    for (;;) {
      DWORD read = 0, needed = 0;
      if (::ReadEventLogA(h_, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer_.data(),
                          static_cast<DWORD>(buffer_.size()), &read, &needed)) {
        if (read == 0 || read > buffer_.size()) return false;
        std::vector<EventRecord> records;
        ParseEventRecords(buffer_.data(), read, &records);
        if (records.empty()) return false;
        for (EventRecord& r : records) pending_.push_back(std::move(r));
        return true;
      }
      if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buffer_.size() || needed > kMaxBuffer) {
        return false;
      }
      buffer_.resize(needed);
    }
  }

  HANDLE h_;
  std::vector<unsigned char> buffer_;
  std::deque<EventRecord> pending_;
  bool ended_ = false;
};

class Win32MessageModule final : public MessageModule {
 public:
  explicit Win32MessageModule(HMODULE h) : h_(h) {}
  ~Win32MessageModule() override { ::FreeLibrary(h_); }
  Win32MessageModule(const Win32MessageModule&) = delete;
  Win32MessageModule& operator=(const Win32MessageModule&) = delete;

  bool Format(std::uint32_t id, const std::vector<std::string>& args, std::string* out) override {
    std::vector<DWORD_PTR> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(reinterpret_cast<DWORD_PTR>(a.c_str()));
    argv.push_back(0);
    char* text = nullptr;
    DWORD n = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, h_, id, 0x400,
        reinterpret_cast<LPSTR>(&text), 0, reinterpret_cast<va_list*>(argv.data()));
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

  MessageFileResult MessageFile(const std::string& key_path, std::size_t max_bytes, std::string* value) override {
    HKEY key = nullptr;
    if (::RegOpenKeyA(HKEY_LOCAL_MACHINE, key_path.c_str(), &key) != ERROR_SUCCESS) return MessageFileResult::kNoKey;
    std::vector<unsigned char> buf(max_bytes + 1, 0);
    DWORD size = static_cast<DWORD>(max_bytes);
    DWORD type = 0;
    LONG rc = ::RegQueryValueExA(key, "EventMessageFile", nullptr, &type, buf.data(), &size);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS || size > max_bytes) return MessageFileResult::kNoValue;
    // The stored bytes need not end with a zero; buf has one beyond them.
    value->assign(reinterpret_cast<const char*>(buf.data()));
    return MessageFileResult::kOk;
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
