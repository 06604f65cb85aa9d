// The daily log: "Kestrova_MMDD.log" in the conf folder, one line
// "[YYYY-MM-DD HH:MM:SS] message" per write. Every component that logs owns
// a CAgentLog; all of them, and the service's writer, append to the same
// file. Each line reaches the file whole with one OS append; no file is held
// open between lines. The first write of a day removes the files of 7 to 13
// calendar days before.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace orv {

class CAgentLog {
 public:
  // The log folder of the running program.
  CAgentLog();
  CAgentLog(std::string folder, platform::Clock& clock);

  // Appends one line; line feeds in the message are removed. Failures are
  // silent: callers never learn whether the line was written.
  void Write(std::string message);

  const std::string& FileName() const { return m_FileName; }

  // File name of the daily log of a date, in a folder.
  static std::string DailyFileName(const std::string& folder, int month, int day);

 private:
  // Takes the time and, on a new day of month, builds the file name and
  // prunes. Returns false when there is no file name to write to.
  bool Open();

  std::string m_Folder;
  std::string m_FileName;
  std::int64_t m_Time = 0;
  int m_Day = 0;
  platform::Clock* clock_;
};

// What a daily-log line does with the line feeds of its message.
enum class LineFeeds {
  kRemoved,  // the agent's lines: one line per message
  kKept,     // the service's lines: the message's line breaks stay
};

// One daily-log line, as both programs write it: "[YYYY-MM-DD HH:MM:SS] "
// (the local time t), the message, and the line end. On Windows every line
// feed written, the message's kept ones included, is a carriage return and
// a line feed (the text mode's way).
std::string DailyLogLine(const std::tm& t, std::string_view message, LineFeeds feeds);

// Civil-calendar arithmetic for pruning: the date days before (y, m, d).
void DaysBefore(int year, int month, int day, int days, int* out_year, int* out_month, int* out_day);

}  // namespace orv
