/*
 * Scripted event-log source. Open hands out ScriptedReader objects over one log's deque, and
 * LoadModule hands out TextModule objects over the messages map; MessageFile and ExpandEnvironment
 * answer straight from maps. Readers share the owner's state: they use up failing_seeks and
 * failing_reads, append to reads_failed and count records_read. Record numbers are never stored. A
 * reader derives each number from the record's position in the deque and the log's first number,
 * so Add, Wrap and Clear all change numbering. Every record delivered is encoded with
 * RawEventRecord and parsed back before a test sees it.
 */
#include "fakes/scripted_event_log.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace orv::test {

namespace {

// Writes little-endian into a string that must already hold bytes at..at+3; neither helper grows
// the string.
void Put32(std::string* s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void Put16(std::string* s, std::size_t at, std::uint16_t v) {
  (*s)[at] = static_cast<char>(v & 0xff);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}

// Reads a log's records by position: newest first from the open, forward
// from a record number after SeekForward. Each record crosses the raw layout.
class ScriptedReader : public platform::EventLogReader {
 public:
  ScriptedReader(ScriptedEventLog* owner, std::string log, const std::deque<platform::EventRecord>* records,
                 std::uint32_t first)
      : owner_(owner), log_(std::move(log)), records_(records), first_(first) {}

  // A scripted failing seek uses up one of the owner's failing_seeks before any position is worked
  // out. Next then reports it as a scripted failure after 0 records.
  void SeekForward(std::uint32_t number) override {
    forward_ = true;
    if (owner_->failing_seeks > 0) {
      --owner_->failing_seeks;
      pos_ = -1;
      seek_failed_ = true;
      return;
    }
    const std::size_t n = records_->size();
    // Position of the record numbered number, counted from the newest.
    if (number >= first_ && number - first_ < n) {
      // Example: with first_ 5 and three records numbered 5, 6 and 7 at positions 2, 1 and 0,
      // number 6 gives position 3 - 1 - 1 = 1.
      pos_ = static_cast<std::ptrdiff_t>(n - 1 - (number - first_));
    } else {
      pos_ = -1;
    }
  }

  bool Next(platform::EventRecord* out) override {
    if (stopped_) return false;
    // The failing read is chosen at the first Next rather than at Open, because only then is the
    // direction known from a possible SeekForward. A once entry is erased so that a later reader
    // cannot take it.
    if (!bound_) {
      bound_ = true;
      auto& failing = owner_->failing_reads;
      auto it = std::find_if(failing.begin(), failing.end(), [&](const ScriptedEventLog::FailingRead& f) {
        return f.log == log_ && f.forward == forward_;
      });
      if (it != failing.end()) {
        fail_after_ = it->after;
        if (it->once) failing.erase(it);
      }
    }
    const auto n = static_cast<std::ptrdiff_t>(records_->size());
    // A seek to a record the log does not hold fails, as on the host.
    const bool missing = forward_ && delivered_ == 0 && (pos_ < 0 || pos_ >= n);
    // The failure checks come before any record is taken. An after of 0 delivers nothing; an after
    // of 2 delivers two records and fails on the third call.
    if (seek_failed_ || (fail_after_ && delivered_ == *fail_after_)) return Stop(true, true);
    if (missing) return Stop(true, false);
    // A newest-first read that passes the oldest record ends without failing.
    if (pos_ < 0 || pos_ >= n) return Stop(false, false);
    platform::EventRecord r = (*records_)[static_cast<std::size_t>(pos_)];
    // Example: with n 3 and first_ 1, position 0 (the newest) is numbered 3 and position 2 is
    // numbered 1.
    r.record_number = first_ + static_cast<std::uint32_t>(n - 1 - pos_);
    // Forward reads move toward the front (newer); newest-first reads move toward the back
    // (older).
    pos_ += forward_ ? -1 : 1;
    const std::string raw = RawEventRecord(r);
    std::vector<platform::EventRecord> parsed;
    // The round trip must use every byte and give exactly one record. Otherwise the reader stops
    // as failed, but the failure is not scripted, so reads_failed does not list it.
    if (platform::ParseEventRecords(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), &parsed) !=
            raw.size() ||
        parsed.size() != 1) {
      return Stop(true, false);
    }
    *out = std::move(parsed[0]);
    ++owner_->records_read;
    ++delivered_;
    return true;
  }

  bool Failed() const override { return failed_; }

 private:
  // Once stopped_ is set, Next returns false at its first line. A failure is therefore added to
  // reads_failed at most once, and Failed keeps the first outcome.
  bool Stop(bool failed, bool scripted) {
    if (scripted && !stopped_) owner_->reads_failed.push_back({log_, forward_, delivered_, true});
    stopped_ = true;
    failed_ = failed;
    return false;
  }

  ScriptedEventLog* owner_;
  std::string log_;
  const std::deque<platform::EventRecord>* records_;
  std::uint32_t first_;
  std::ptrdiff_t pos_ = 0;
  bool forward_ = false;
  bool seek_failed_ = false;
  bool bound_ = false;  // the failing read it takes is chosen
  std::optional<std::size_t> fail_after_;
  std::size_t delivered_ = 0;
  bool stopped_ = false;
  bool failed_ = false;
};

class TextModule : public platform::MessageModule {
 public:
  TextModule(ScriptedEventLog* log, std::string path) : log_(log), path_(std::move(path)) {}
  bool Text(std::uint32_t id, std::string* out) override {
    // The lookup happens at each call, so a message registered after the module was loaded is
    // still found.
    auto it = log_->messages.find({path_, id});
    if (it == log_->messages.end()) return false;
    *out = it->second;
    return true;
  }

 private:
  ScriptedEventLog* log_;
  std::string path_;
};

}  // namespace

// Example: source "Disk", computer "HOST" and no strings give a 10-byte body padded to 12. That
// makes string_offset 66 and len 56 + 12 + 4 = 72.
std::string RawEventRecord(const platform::EventRecord& r, const std::string& computer) {
  std::string body = r.source + '\0' + computer + '\0';
  // The offset is taken before the insertion strings are appended, so it points at the first
  // string.
  const std::size_t string_offset = 56 + body.size();
  for (const std::string& s : r.strings) body += s + '\0';
  while (body.size() % 4) body += '\0';
  std::string rec(56, '\0');
  const auto len = static_cast<std::uint32_t>(56 + body.size() + 4);
  Put32(&rec, 0, len);
  Put32(&rec, 4, 0x654c664c);  // "LfLe"
  Put32(&rec, 8, r.record_number);
  Put32(&rec, 12, static_cast<std::uint32_t>(r.time_generated));
  Put32(&rec, 16, static_cast<std::uint32_t>(r.time_written));
  Put32(&rec, 20, r.event_id);
  Put16(&rec, 24, r.event_type);
  Put16(&rec, 26, static_cast<std::uint16_t>(r.strings.size()));
  Put32(&rec, 36, static_cast<std::uint32_t>(string_offset));
  Put32(&rec, 48, 0);                                     // no data
  Put32(&rec, 52, static_cast<std::uint32_t>(56 + body.size()));  // data offset: after the strings
  rec += body;
  // Adds four zero bytes, which the trailing copy of the length then fills.
  rec.resize(rec.size() + 4);
  Put32(&rec, rec.size() - 4, len);
  return rec;
}

std::unique_ptr<platform::EventLogReader> ScriptedEventLog::Open(const std::string& log_name) {
  opened.push_back(log_name);
  if (refused.count(log_name)) return nullptr;
  // emplace keeps an existing first number and sets 1 for a log not seen before. logs[log_name]
  // creates an empty deque if needed. Map elements stay in place, so the reader's pointer remains
  // valid, and records added later are visible to it. The first number is copied at open, so a
  // Wrap afterwards does not renumber an open reader.
  auto first = first_number.emplace(log_name, 1).first;
  return std::make_unique<ScriptedReader>(this, log_name, &logs[log_name], first->second);
}

platform::MessageFileResult ScriptedEventLog::MessageFile(const std::string& key_path, std::string* value) {
  // A key listed in both keys_without_value and values reports kNoValue, because this check comes
  // first.
  if (keys_without_value.count(key_path)) return platform::MessageFileResult::kNoValue;
  auto it = values.find(key_path);
  if (it == values.end()) return platform::MessageFileResult::kNoKey;
  *value = it->second;
  return platform::MessageFileResult::kOk;
}

std::string ScriptedEventLog::ExpandEnvironment(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('%', i);
    // When there is no opening '%' or no closing one, the rest of the text is copied as it stands.
    const std::size_t close = open == std::string::npos ? open : text.find('%', open + 1);
    if (close == std::string::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, open - i);
    // An unknown name keeps its '%' and scanning resumes just after it, so its closing '%' may
    // open the next name. Example: "%a%b%" with only b set gives "%a" followed by b's value.
    auto it = environment.find(text.substr(open + 1, close - open - 1));
    if (it != environment.end()) {
      out += it->second;
      i = close + 1;
    } else {
      out += '%';
      i = open + 1;
    }
  }
  return out;
}

std::unique_ptr<platform::MessageModule> ScriptedEventLog::LoadModule(const std::string& path) {
  loaded.push_back(path);
  // Every path asked for is recorded in loaded, including paths that fail to load.
  if (!modules.count(path)) return nullptr;
  return std::make_unique<TextModule>(this, path);
}

namespace {
platform::EventRecord MakeRecord(std::uint16_t type, const std::string& source, std::uint32_t event_id,
                                 std::int64_t time, std::vector<std::string> strings) {
  platform::EventRecord r;
  r.event_type = type;
  r.source = source;
  r.event_id = event_id;
  r.time_generated = time;
  r.time_written = time;
  r.strings = std::move(strings);
  return r;
}
}  // namespace

platform::EventRecord& ScriptedEventLog::Add(const std::string& log_name, std::uint16_t type, const std::string& source,
                                             std::uint32_t event_id, std::int64_t time,
                                             std::vector<std::string> strings) {
  std::deque<platform::EventRecord>& log = logs[log_name];
  // Adding at the back makes the record the oldest. Numbers come from position, so every record
  // already in the log is numbered one higher afterwards. AddNewest leaves existing numbers as
  // they are.
  log.push_back(MakeRecord(type, source, event_id, time, std::move(strings)));
  return log.back();
}

platform::EventRecord& ScriptedEventLog::AddNewest(const std::string& log_name, std::uint16_t type,
                                                   const std::string& source, std::uint32_t event_id,
                                                   std::int64_t time, std::vector<std::string> strings) {
  std::deque<platform::EventRecord>& log = logs[log_name];
  log.push_front(MakeRecord(type, source, event_id, time, std::move(strings)));
  return log.front();
}

void ScriptedEventLog::Clear(const std::string& log_name) {
  logs[log_name].clear();
  first_number[log_name] = 1;
}

void ScriptedEventLog::Wrap(const std::string& log_name, std::size_t n) {
  std::deque<platform::EventRecord>& log = logs[log_name];
  n = std::min(n, log.size());
  // n is capped at the log's size. Dropping from the back and raising the first number by n keeps
  // the numbers of the records that remain. Example: records 1..5, Wrap(2) leaves 3..5.
  log.erase(log.end() - static_cast<std::ptrdiff_t>(n), log.end());
  first_number.emplace(log_name, 1).first->second += static_cast<std::uint32_t>(n);
}

void ScriptedEventLog::Source(const std::string& log_name, const std::string& source,
                              const std::string& message_file) {
  // Builds the same key path that the poller passes to MessageFile, so the registered file is what
  // that lookup returns.
  values["SYSTEM\\CurrentControlSet\\SERVICES\\EventLog\\" + log_name + "\\" + source] = message_file;
}

void ScriptedEventLog::Message(const std::string& module_path, std::uint32_t event_id, const std::string& text) {
  // Registering a message also makes its module loadable by LoadModule.
  modules.insert(module_path);
  messages[{module_path, event_id}] = text;
}

}  // namespace orv::test
