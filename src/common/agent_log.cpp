#include "common/agent_log.h"

#include <mutex>

#include "common/conf_file.h"
#include "common/line.h"
#include "platform/files.h"

namespace orv {

namespace {

// Serialises this process's appends; across processes each line is one
// OS append.
std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}

std::int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153u * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2u) / 5u + static_cast<unsigned>(d) - 1u;
  const unsigned doe = yoe * 365u + yoe / 4u - yoe / 100u + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2));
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
  if (now.tm_mday != m_Day) {
    m_FileName = DailyFileName(m_Folder, now.tm_mon + 1, now.tm_mday);
    m_Day = now.tm_mday;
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
  std::string clean;
  clean.reserve(message.size());
  for (char c : message) {
    if (c != '\n') clean += c;
  }
  std::tm t = clock_->LocalTime(m_Time);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  std::string line = "[";
  line += stamp;
  line += "] ";
  line += clean;
#ifdef _WIN32
  line += "\r\n";
#else
  line += "\n";
#endif
  platform::AppendToFile(m_FileName, line);
}

}  // namespace orv
