/*
 * Writes timestamped lines to a daily log whose name comes from the month and day. Before each
 * append, Open takes the time and, when the day changes, rebuilds the name and prunes old files,
 * all under one process-wide mutex.
 */
#include "common/agent_log.h"

#include <cstdio>
#include <mutex>

#include "common/civil_date.h"
#include "common/conf_file.h"
#include "common/line.h"
#include "platform/files.h"

namespace orv {

namespace {

// Serialises this process's appends; across processes each line is one
// OS append.
std::mutex& LogMutex() {
  // A function-local static shared by every CAgentLog in the process.
  static std::mutex m;
  return m;
}

}  // namespace

void DaysBefore(int year, int month, int day, int days, int* out_year, int* out_month, int* out_day) {
  CivilFromDays(DaysFromCivil(year, month, day) - days, out_year, out_month, out_day);
}

CAgentLog::CAgentLog() : CAgentLog(LogFolder(platform::ProgramFolder()), platform::RealClock()) {}

CAgentLog::CAgentLog(std::string folder, platform::Clock& clock) : m_Folder(std::move(folder)), clock_(&clock) {}

std::string CAgentLog::DailyFileName(const std::string& folder, int month, int day) {
  return platform::JoinPath(folder, Format("Kestrova_%02d%02d.log", month, day));
}

bool CAgentLog::Open() {
  m_Time = clock_->Now();
  std::tm now = clock_->LocalTime(m_Time);
  // m_Day starts at 0, so the first write always builds the file name. Later writes rebuild it
  // only when the day of the month changes.
  if (now.tm_mday != m_Day) {
    m_FileName = DailyFileName(m_Folder, now.tm_mon + 1, now.tm_mday);
    m_Day = now.tm_mday;
    // Removes the logs from 7 to 13 days back; on the 20th, that is the 7th through the 13th.
    // Names carry no year, so each removed name matches that month and day of any year.
    for (int i = 7; i <= 13; ++i) {
      int y, m, d;
      DaysBefore(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, i, &y, &m, &d);
      platform::RemoveFile(DailyFileName(m_Folder, m, d));
    }
  }
  return !m_FileName.empty();
}

void CAgentLog::Write(std::string message) {
  std::lock_guard<std::mutex> lock(LogMutex());
  if (!Open()) return;
  // The stamp uses the m_Time taken in Open, so it matches the day that chose the file.
  platform::AppendToFile(m_FileName, DailyLogLine(clock_->LocalTime(m_Time), message, LineFeeds::kRemoved));
}

std::string DailyLogLine(const std::tm& t, std::string_view message, LineFeeds feeds) {
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  std::string line = stamp;
  line.reserve(line.size() + message.size() + 2);
  for (char c : message) {
    if (c == '\n') {
      // Removed feeds are dropped, not replaced, so "a\nb" is logged as "ab".
      if (feeds == LineFeeds::kRemoved) continue;
#ifdef _WIN32
      // On Windows, kept feeds become CR LF, and a CR already in the message passes through
      // unchanged.
      line += '\r';
#endif
    }
    line += c;
  }
#ifdef _WIN32
  line += "\r\n";
#else
  line += '\n';
#endif
  return line;
}

}  // namespace orv
