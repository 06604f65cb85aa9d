// A daily-log folder of a fuzz target's own: the agent's log writers write
// there, and the target takes what was written after each step.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace orv::fuzz {

class LogFolder {
 public:
  // A new folder in the temporary folder, named by the target and the
  // process; removed with everything in it.
  explicit LogFolder(const std::string& name)
      : path_((std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))).string()) {
    std::filesystem::create_directories(path_);
  }
  ~LogFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;

  const std::string& path() const { return path_; }

  // Every line written since the last call, whole ("[YYYY-MM-DD HH:MM:SS]
  // message", a carriage return at its end dropped); the folder starts
  // afresh.
  std::vector<std::string> TakeLines() {
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(path_, ec)) {
      std::ifstream in(f.path(), std::ios::binary);
      for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(std::move(l));
      }
      in.close();
      std::filesystem::remove(f.path(), ec);
    }
    return lines;
  }

  // The messages of those lines, without their time.
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> messages = TakeLines();
    for (std::string& m : messages) m = m.size() > kTimeWidth ? m.substr(kTimeWidth) : std::string();
    return messages;
  }

 private:
  static constexpr std::size_t kTimeWidth = 22;  // "[YYYY-MM-DD HH:MM:SS] "
  std::string path_;
};

}  // namespace orv::fuzz
