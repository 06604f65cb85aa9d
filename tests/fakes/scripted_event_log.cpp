#include "fakes/scripted_event_log.h"

#include <cctype>

namespace orv::test {

namespace {

class VectorReader : public platform::EventLogReader {
 public:
  explicit VectorReader(std::vector<platform::EventRecord> records) : records_(std::move(records)) {}
  bool Next(platform::EventRecord* out) override {
    if (next_ >= records_.size()) return false;
    *out = records_[next_++];
    return true;
  }

 private:
  std::vector<platform::EventRecord> records_;
  std::size_t next_ = 0;
};

// Expands %1 to %99 from the arguments as the system formatter does for
// string inserts; "%%" gives '%'. An insert beyond the arguments fails the
// call, where the real formatter would read past the array.
class TemplateModule : public platform::MessageModule {
 public:
  TemplateModule(ScriptedEventLog* log, std::string path) : log_(log), path_(std::move(path)) {}
  bool Format(std::uint32_t id, const std::vector<std::string>& args, std::string* out) override {
    if (args.size() > log_->max_args_seen) log_->max_args_seen = args.size();
    auto it = log_->messages.find({path_, id});
    if (it == log_->messages.end()) return false;
    const std::string& t = it->second;
    out->clear();
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] != '%' || i + 1 >= t.size()) {
        *out += t[i];
        continue;
      }
      if (t[i + 1] == '%') {
        *out += '%';
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      std::size_t n = 0;
      while (j < t.size() && j < i + 3 && std::isdigit(static_cast<unsigned char>(t[j]))) n = n * 10 + (t[j++] - '0');
      if (j == i + 1 || n == 0) {
        *out += t[i];
        continue;
      }
      if (n > args.size()) return false;
      *out += args[n - 1];
      i = j - 1;
    }
    return true;
  }

 private:
  ScriptedEventLog* log_;
  std::string path_;
};

}  // namespace

std::unique_ptr<platform::EventLogReader> ScriptedEventLog::Open(const std::string& log_name) {
  opened.push_back(log_name);
  if (refused.count(log_name)) return nullptr;
  auto it = logs.find(log_name);
  return std::make_unique<VectorReader>(it == logs.end() ? std::vector<platform::EventRecord>{} : it->second);
}

platform::MessageFileResult ScriptedEventLog::MessageFile(const std::string& key_path, std::size_t max_bytes,
                                                          std::string* value) {
  value_limit_seen = max_bytes;
  if (keys_without_value.count(key_path)) return platform::MessageFileResult::kNoValue;
  auto it = values.find(key_path);
  if (it == values.end()) return platform::MessageFileResult::kNoKey;
  if (it->second.size() + 1 > max_bytes) return platform::MessageFileResult::kNoValue;
  *value = it->second;
  return platform::MessageFileResult::kOk;
}

std::unique_ptr<platform::MessageModule> ScriptedEventLog::LoadModule(const std::string& path) {
  loaded.push_back(path);
  if (!modules.count(path)) return nullptr;
  return std::make_unique<TemplateModule>(this, path);
}

platform::EventRecord& ScriptedEventLog::Add(const std::string& log_name, std::uint16_t type, const std::string& source,
                                             std::uint32_t event_id, std::int64_t time,
                                             std::vector<std::string> strings) {
  std::vector<platform::EventRecord>& log = logs[log_name];
  platform::EventRecord r;
  r.record_number = static_cast<std::uint32_t>(1000 - log.size());
  r.event_type = type;
  r.source = source;
  r.event_id = event_id;
  r.time_generated = time;
  r.strings = std::move(strings);
  log.push_back(std::move(r));
  return log.back();
}

void ScriptedEventLog::Source(const std::string& log_name, const std::string& source,
                              const std::string& message_file) {
  values["SYSTEM\\CurrentControlSet\\SERVICES\\EventLog\\" + log_name + "\\" + source] = message_file;
}

void ScriptedEventLog::Message(const std::string& module_path, std::uint32_t event_id, const std::string& text) {
  modules.insert(module_path);
  messages[{module_path, event_id}] = text;
}

}  // namespace orv::test
