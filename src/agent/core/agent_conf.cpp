/*
 * Marks log-monitor entries that watch the same file as the next entry, and stops the service by
 * running its program with "/stop" through a caller-supplied runner.
 */
#include "agent/core/agent_conf.h"

#include "common/program_names.h"
#include "platform/files.h"
#include "platform/process.h"

namespace orv {

void MarkSameFiles(LogMonTable* table) {
  // Clamping count to kMaxLogMon keeps i + 1 inside the arrays, and entries at or past it get 0.
  // For example, count 3 with paths A, A, B and equal is_down_a gives 1, 0, 0.
  int n = std::min<int>(table->count, kMaxLogMon);
  for (int i = 0; i < kMaxLogMon; ++i) {
    table->m_LmSameFile[i] = (i + 1 < n && table->m_LmPath[i] == table->m_LmPath[i + 1] &&
                              table->m_LmIsDownA[i] == table->m_LmIsDownA[i + 1])
                                 ? 1
                                 : 0;
  }
}

int CAgentConf::StopService(ProgramRunner run) {
  std::string cmd = platform::QuoteArg(platform::JoinPath(platform::ProgramFolder(), kServiceProgram)) + " /stop";
  // Without a console window, as the service program's other starts.
  return run(cmd, nullptr, platform::StartWindow::kNoWindow) ? 1 : 0;
}

}  // namespace orv
