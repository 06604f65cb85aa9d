// The scheduler loop and the monitoring pass of the agent's main object.
#include <algorithm>
#include <cstdlib>

#include "agent/run/agent_main.h"
#include "agent/run/perf_sums.h"
#include "agent/core/agent_registrar.h"
#include "agent/run/rt_data_provider.h"
#include "agent/run/scheduler_steps.h"
#include "agent/core/sys_info.h"
#include "agent/monitors/alarm_pusher.h"
#include "agent/monitors/cpu_poller.h"
#include "agent/monitors/disk_poller.h"
#include "agent/monitors/event_poller.h"
#include "agent/monitors/file_poller.h"
#include "agent/monitors/if_poller.h"
#include "agent/monitors/log_poller.h"
#include "agent/monitors/mem_poller.h"
#include "agent/monitors/perf_pusher.h"
#include "agent/monitors/process_poller.h"
#include "common/line.h"
#include "common/texts.h"

namespace orv {

namespace {

const IfItem kIfItems[4] = {IfItem::kBpsIn, IfItem::kBpsOut, IfItem::kPpsIn, IfItem::kPpsOut};

bool InAlarm(int state) { return state == AlarmState::kFault || state == AlarmState::kRecovered; }
const char* OnOff(int v) { return v != 0 ? "on" : "off"; }

}  // namespace

void CAgentMain::StopThreads() {
  if (rt_) {
    rt_->Stop();
    rt_->Join();
  }
  for (auto& old : retired_rt_) {
    old->Stop();
    old->Join();
  }
  retired_rt_.clear();
}

void CAgentMain::ReapRetiredChannels() {
  for (auto it = retired_rt_.begin(); it != retired_rt_.end();) {
    if ((*it)->HasEnded()) {
      (*it)->Join();
      it = retired_rt_.erase(it);
    } else {
      ++it;
    }
  }
}

int CAgentMain::Run() {
  platform::Clock& clock = *ctx_.clock;
  const std::int64_t tick = ctx_.timing.tick_ms;
  std::uint32_t deadline = clock.MonotonicMs();
  if (rt_) rt_->StampLastCheck();
  // The watchdog and the check-up timer run on the monotonic clock, so a
  // wall-clock jump (time sync, a manual change) neither replaces a healthy
  // channel nor silences the watchdog and the stamps. The first pass always
  // stamps.
  bool checkup_done = false;
  std::uint32_t last_checkup_ms = 0;
  for (;;) {
    deadline += static_cast<std::uint32_t>(step_count_ * tick);
    if (conf_->IsRestartRequested() != 0) break;

    // Watchdog: a channel without "Q000" for too long is replaced.
    // The request thread writes the stamp. It is read before the clock, so
    // that a "Q000" stamped between the two reads is never newer than "now";
    // the shared-stamp reading holds even if it were.
    const std::uint32_t last_check_ms = rt_ ? rt_->GetLastCheckMs() : 0;
    if (rt_ && SharedStampElapsedMs(clock.MonotonicMs(), last_check_ms) > ctx_.timing.watchdog_ms) {
      log_.Write("Real Time is Hang-up");
      // Retired before it is told to stop: its ending, however soon, never
      // raises the channel-down flag that this iteration clears again.
      rt_->Retire();
      rt_->Stop();
      if (!ctx_.Sleep(ctx_.timing.hang_wait_ms)) break;
      retired_rt_.push_back(std::move(rt_));
      rt_ = std::make_unique<CRTDataProvider>(conf_, ctx_);
      conf_->SetRealTimeDown(1);
    }
    ReapRetiredChannels();

    if (conf_->IsRealTimeDown() == 1) {
      log_.Write("Real Time is Down");
      std::srand(static_cast<unsigned>(clock.Now()));
      if (!ctx_.Sleep((std::rand() % 60 + 1) * ctx_.timing.random_wait_unit_ms)) break;
      CAgentRegistrar registrar(conf_.get(), ctx_);
      bool stopped = false;
      while (registrar.InitAgent() != 0) {
        if (!ctx_.Sleep(ctx_.timing.retry_ms)) {
          stopped = true;
          break;
        }
      }
      if (stopped) break;
      conf_->SetRealTimeDown(0);
      if (!rt_) rt_ = std::make_unique<CRTDataProvider>(conf_, ctx_);
      rt_->Start();
    }

    const std::uint32_t now_ms = clock.MonotonicMs();
    // Only this loop stamps the check-up time.
    if (!checkup_done || OwnStampElapsedMs(now_ms, last_checkup_ms) > ctx_.timing.checkup_ms) {
      checkup_done = true;
      last_checkup_ms = now_ms;
      conf_->m_CheckupProc = 1;
      conf_->m_CheckupEvt = 1;
      conf_->m_CheckupLog = 1;
      conf_->m_CheckupFile = 1;
      conf_->m_CheckupSys = 1;
    }

    Process();
    // While the processor is above its threshold, each pass keeps a measure
    // of every process's time, so that the alarm ranks the last tick.
    if (cpu_above_) process_poller_->KeepTimesMeasure();
    if (conf_->IsDownloadRequested() == 1) break;

    const std::uint32_t end_ms = clock.MonotonicMs();
    std::int32_t remaining = static_cast<std::int32_t>(deadline - end_ms);
    TickDecision d = DecideNextTick(remaining, tick);
    step_count_ = d.steps;
    // More than a tick left means the difference wrapped: the clock jumped
    // by more than 24.8 days (a host suspended that long). The grid starts
    // again where the wait ends; kept where it was, the deadline would stay
    // wrapped, and every later pass would count as overrun.
    if (d.overrun) deadline = end_ms + static_cast<std::uint32_t>(d.wait_ms);
    if (conf_->IsDebugMode()) {
      unsigned long now = static_cast<unsigned long>(clock.Now());
      if (d.late) {
        log_.Write(Format("[%lu] processing delayed %.1f sec, %d steps skipped, resume in %.1f sec...", now,
                          static_cast<double>(d.late_ms) / 1000.0, d.steps - 1, static_cast<double>(d.wait_ms) / 1000.0));
      } else if (d.overrun) {
        log_.Write(Format(texts::kOverrunFormat, now,
                          static_cast<double>(d.wait_ms) / 1000.0));
      }
    }
    if (!ctx_.Sleep(d.wait_ms)) break;
  }
  return 0;
}

void CAgentMain::Process() {
  CAgentConf* conf = conf_.get();
  poll_period_ = conf->GetPollPeriod();
  send_period_ = conf->GetSendPeriod();
  sys_on_ = conf->IsSysOn();
  proc_period_ = conf->GetProcPeriod();
  proc_on_ = conf->IsProcOn();
  evt_period_ = conf->GetEvtPeriod();
  evt_on_ = conf->IsEvtOn();
  log_period_ = conf->GetLogPeriod();
  log_on_ = conf->IsLogOn();
  file_period_ = conf->GetFilePeriod();
  file_on_ = conf->IsFileOn();

  if (conf->IsDebugMode()) {
    log_.Write(Format("[%lu] poll-%dsec, send-%dsec, sys-%s, proc-%s/%dsec, evt-%s/%dsec, log-%s/%dsec, file-%s/%dsec",
                      static_cast<unsigned long>(ctx_.clock->Now()), poll_period_ * 10, send_period_ * 10,
                      OnOff(sys_on_), OnOff(proc_on_), proc_period_ * 10, OnOff(evt_on_), evt_period_ * 10,
                      OnOff(log_on_), log_period_ * 10, OnOff(file_on_), file_period_ * 10));
  }

  if (proc_on_ == 1 && MonitorDue(&proc_counter_, step_count_, proc_period_)) {
    process_poller_->UpdateData(conf);
    bool report = false;
    const auto& pm = process_poller_->ProcMonSlots();
    for (int i = 0; i < process_poller_->GetProcMonCount() && i < CProcessPoller::kSlots; ++i) {
      report |= InAlarm(pm[i].state) || pm[i].state == AlarmState::kIdsChanged;
    }
    const auto& pc = process_poller_->ProcCntSlots();
    for (int i = 0; i < process_poller_->GetProcCntCount() && i < CProcessPoller::kSlots; ++i) {
      report |= InAlarm(pc[i].state);
    }
    if (report) alarm_pusher_->Push_ProcessAlarm(process_poller_.get());
    conf->m_CheckupProc = 0;
    process_poller_->MarkPolled(1);
  }
  if (evt_on_ == 1 && MonitorDue(&evt_counter_, step_count_, evt_period_)) {
    event_poller_->UpdateData(conf);
    if (event_poller_->GetFoundCount() > 0) alarm_pusher_->Push_EventAlarm(event_poller_.get());
    conf->m_CheckupEvt = 0;
  }
  if (log_on_ == 1 && MonitorDue(&log_counter_, step_count_, log_period_)) {
    log_poller_->scanLogFile(conf);
    if (log_poller_->GetFoundCount() > 0) alarm_pusher_->Push_LogAlarm(log_poller_.get());
    if (log_poller_->GetFilerrSeq() != 0) alarm_pusher_->Push_FilerrAlarm(log_poller_.get());
    conf->m_CheckupLog = 0;
  }
  if (file_on_ == 1 && MonitorDue(&file_counter_, step_count_, file_period_)) {
    file_poller_->UpdateData(conf);
    bool report = false;
    for (int i = 0; i < file_poller_->GetCount(); ++i) {
      int st = file_poller_->GetStatus(i);
      report |= (st == CFilePoller::kModified || st == CFilePoller::kMissing);
    }
    if (report) alarm_pusher_->Push_FileAlarm(file_poller_.get());
    conf->m_CheckupFile = 0;
  }

  if (sys_on_ == 1) {
    if (!hour_mark_) {
      hour_mark_ = CalendarHourOf(ctx_.clock->LocalTime(ctx_.clock->Now())) + 1;
      mem_poller_->RefreshTotals();
      disk_poller_->RefreshSizes();
      if_poller_->TakeBaseline();
      return;
    }
    if (MonitorDue(&sys_counter_, step_count_, poll_period_)) {
      SystemPoll();
      conf->m_CheckupSys = 0;
    }
    // The first pass at or after the mark's hour sends the hour row, and
    // the next mark is the hour after the one it went out in. So an hour
    // the clock skips (daylight saving, a forward step) still brings one
    // row, at the first pass past it, averaging every minute row since the
    // last hour row. After a backward step the mark is never more than the
    // next hour boundary away: a clock set back within the hour of the last
    // row (daylight saving's fall-back) sends none until that hour is over,
    // and one set back further sends the next at the first boundary it
    // reaches, not a day later.
    const std::int64_t hour = CalendarHourOf(ctx_.clock->LocalTime(ctx_.clock->Now()));
    if (*hour_mark_ > hour + 1) hour_mark_ = hour + 1;
    if (hour >= *hour_mark_ && rows_sent_) {
      // An hour in which no minute row went out (a send period longer than
      // an hour) has nothing to report: no row, but the mark moves on.
      if (minute_rows_ > 0) SendHourRow();
      hour_mark_ = hour + 1;
    }
  } else {
    ResetSystemMonitoring();
  }
}

void CAgentMain::SystemPoll() {
  CAgentConf* conf = conf_.get();
  cpu_poller_->UpdateData(conf);
  mem_poller_->UpdateData(conf);
  disk_poller_->UpdateData(conf);
  if_poller_->UpdateData(conf);
  cpu_above_ = cpu_poller_->GetTotalCpuUtil() > cpu_poller_->CpuItem().threshold;

  int alarms = InAlarm(cpu_poller_->GetCpuStatus()) + InAlarm(cpu_poller_->GetRunqStatus()) +
               InAlarm(mem_poller_->GetMemStatus()) + InAlarm(mem_poller_->GetSwapStatus());
  for (int i = 0; i < fs_count_; ++i) alarms += InAlarm(disk_poller_->GetFsStatus(i));
  alarms += InAlarm(disk_poller_->GetReadStatus()) + InAlarm(disk_poller_->GetWriteStatus());
  for (int i = 0; i < if_count_; ++i) {
    for (IfItem item : kIfItems) alarms += InAlarm(if_poller_->GetStatus(i, item));
  }
  if (alarms >= 1) {
    alarm_pusher_->Push_MainAlarm(conf, cpu_poller_.get(), mem_poller_.get(), disk_poller_.get(), if_poller_.get(),
                                  process_poller_.get());
  }
  if (disk_poller_->IsDriveSetChanged()) {
    alarm_pusher_->Push_DiskChangedAlarm(disk_poller_->DriveChangeText());
    disk_poller_->AcceptDriveSet();
  }

  minute_sums_->Add(PollSample());

  // A poll period of 0 would divide by zero: it counts as one tick.
  int per_row = send_period_ / (poll_period_ > 0 ? poll_period_ : 1);
  if (send_counter_ + step_count_ < per_row) {
    send_counter_ += step_count_;
    polls_since_row_ += 1;
  } else {
    SendMinuteRow();
  }
}

PerfAverages CAgentMain::PollSample() const {
  PerfAverages v;
  v.sys_cpu_util = cpu_poller_->GetSysCpuUtil();
  v.usr_cpu_util = cpu_poller_->GetUsrCpuUtil();
  v.total_cpu_util = cpu_poller_->GetTotalCpuUtil();
  v.wio_cpu_util = cpu_poller_->GetWioCpuUtil();
  v.idle_cpu_util = cpu_poller_->GetIdleCpuUtil();
  v.runque = cpu_poller_->GetRunq();
  v.total_mem = mem_poller_->GetTotalMem();
  v.used_mem = mem_poller_->GetUsedMem();
  v.total_swap = mem_poller_->GetTotalSwap();
  v.used_swap = mem_poller_->GetUsedSwap();
  v.pagein = mem_poller_->GetPageIn();
  v.pageout = mem_poller_->GetPageOut();
  // The rows' swap rates are the paging rates; the scan rate is not read.
  v.swapin = v.pagein;
  v.swapout = v.pageout;
  v.scanrate = 0.0;
  v.read_bytes = disk_poller_->GetReadBytes();
  v.write_bytes = disk_poller_->GetWriteBytes();
  v.read_count = disk_poller_->GetReadCount();
  v.write_count = disk_poller_->GetWriteCount();
  v.fs.resize(static_cast<std::size_t>(fs_count_));
  for (int i = 0; i < fs_count_; ++i) {
    v.fs[static_cast<std::size_t>(i)].total_size = disk_poller_->GetTotalSize(i);
    v.fs[static_cast<std::size_t>(i)].used_size = disk_poller_->GetUsedSize(i);
  }
  v.ifs.resize(static_cast<std::size_t>(if_count_));
  for (int i = 0; i < if_count_; ++i) {
    PerfAverages::Interface& f = v.ifs[static_cast<std::size_t>(i)];
    f.bpsout = if_poller_->GetOutBytes(i);
    f.bpsin = if_poller_->GetInBytes(i);
    f.ppsout = if_poller_->GetOutPackets(i);
    f.ppsin = if_poller_->GetInPackets(i);
  }
  return v;
}

void CAgentMain::SendMinuteRow() {
  sys_info_->UpdateUptime();
  const double n = polls_since_row_ + 1;
  PerfAverages avg = minute_sums_->Average(n);
  // The minute row's fault counts are the pollers' own.
  avg.poll_count = static_cast<std::int32_t>(n);
  avg.total_cpu_util_fcount = cpu_poller_->GetCpuFaultCount();
  avg.runque_fcount = cpu_poller_->GetRunqFaultCount();
  avg.used_mem_util_fcount = mem_poller_->GetMemFaultCount();
  avg.used_swap_util_fcount = mem_poller_->GetSwapFaultCount();
  avg.read_bytes_fcount = disk_poller_->GetReadFaultCount();
  avg.write_bytes_fcount = disk_poller_->GetWriteFaultCount();
  for (int i = 0; i < fs_count_; ++i) avg.fs[static_cast<std::size_t>(i)].fcount = disk_poller_->GetFsFaultCount(i);
  for (int i = 0; i < if_count_; ++i) {
    PerfAverages::Interface& f = avg.ifs[static_cast<std::size_t>(i)];
    f.bpsin_util_fcount = if_poller_->GetFaultCount(i, IfItem::kBpsIn);
    f.bpsout_util_fcount = if_poller_->GetFaultCount(i, IfItem::kBpsOut);
    f.ppsin_fcount = if_poller_->GetFaultCount(i, IfItem::kPpsIn);
    f.ppsout_fcount = if_poller_->GetFaultCount(i, IfItem::kPpsOut);
  }

  hour_sums_->Add(avg);
  scanrate_hour_faults_ += mem_poller_->GetScanrFaultCount();

  perf_pusher_->Push_Min(conf_.get(), *sys_info_, avg, *disk_poller_, *if_poller_, *process_poller_);

  ClearMinute();
  minute_rows_ += 1;
  send_counter_ = 0;
  polls_since_row_ = 0;
  rows_sent_ = true;
}

void CAgentMain::SendHourRow() {
  // An hour without a minute row has nothing to average: its sums count as
  // one row so that no value is divided by zero.
  const double k = minute_rows_ > 0 ? minute_rows_ : 1;
  const PerfAverages avg = hour_sums_->Average(k);
  // The pollers' hour fault counts, as the hour row's senders read them.
  cpu_poller_->SetCpuHourFaultCount(avg.total_cpu_util_fcount);
  cpu_poller_->SetRunqHourFaultCount(avg.runque_fcount);
  mem_poller_->SetMemHourFaultCount(avg.used_mem_util_fcount);
  mem_poller_->SetSwapHourFaultCount(avg.used_swap_util_fcount);
  mem_poller_->SetScanrHourFaultCount(scanrate_hour_faults_);
  disk_poller_->SetReadHourFaultCount(avg.read_bytes_fcount);
  disk_poller_->SetWriteHourFaultCount(avg.write_bytes_fcount);
  for (int i = 0; i < fs_count_; ++i) disk_poller_->SetFsHourFaultCount(i, avg.fs[static_cast<std::size_t>(i)].fcount);
  for (int i = 0; i < if_count_; ++i) {
    const PerfAverages::Interface& f = avg.ifs[static_cast<std::size_t>(i)];
    if_poller_->SetHourFaultCount(i, IfItem::kBpsIn, f.bpsin_util_fcount);
    if_poller_->SetHourFaultCount(i, IfItem::kBpsOut, f.bpsout_util_fcount);
    if_poller_->SetHourFaultCount(i, IfItem::kPpsIn, f.ppsin_fcount);
    if_poller_->SetHourFaultCount(i, IfItem::kPpsOut, f.ppsout_fcount);
  }

  perf_pusher_->Push_Hr(conf_.get(), avg, *disk_poller_, *if_poller_, *process_poller_);
  minute_rows_ = 0;
  ClearHour();
}

void CAgentMain::ClearMinute() {
  minute_sums_->Clear(fs_count_, if_count_);
  for (int i = 0; i < fs_count_; ++i) disk_poller_->SetFsFaultCount(i, 0);
  for (int i = 0; i < if_count_; ++i) {
    for (IfItem item : kIfItems) if_poller_->SetFaultCount(i, item, 0);
  }
  cpu_poller_->SetPollCount(0);
  cpu_poller_->SetCpuFaultCount(0);
  cpu_poller_->SetRunqFaultCount(0);
  mem_poller_->SetMemFaultCount(0);
  mem_poller_->SetSwapFaultCount(0);
  disk_poller_->SetReadFaultCount(0);
  disk_poller_->SetWriteFaultCount(0);
}

void CAgentMain::ClearHour() {
  hour_sums_->Clear(fs_count_, if_count_);
  scanrate_hour_faults_ = 0;
  for (int i = 0; i < fs_count_; ++i) disk_poller_->SetFsHourFaultCount(i, 0);
  for (int i = 0; i < if_count_; ++i) {
    for (IfItem item : kIfItems) if_poller_->SetHourFaultCount(i, item, 0);
  }
  cpu_poller_->SetPollCount(0);
  cpu_poller_->SetCpuHourFaultCount(0);
  cpu_poller_->SetRunqHourFaultCount(0);
  mem_poller_->SetMemHourFaultCount(0);
  mem_poller_->SetSwapHourFaultCount(0);
  mem_poller_->SetScanrHourFaultCount(0);
  disk_poller_->SetReadHourFaultCount(0);
  disk_poller_->SetWriteHourFaultCount(0);
}

void CAgentMain::ResetSystemMonitoring() {
  sys_counter_ = 0;
  cpu_above_ = false;
  polls_since_row_ = 0;
  rows_sent_ = false;
  minute_rows_ = 0;
  ClearMinute();
  ClearHour();
  hour_mark_.reset();
}

}  // namespace orv
