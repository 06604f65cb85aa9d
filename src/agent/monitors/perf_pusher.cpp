/*
 * Builds the per-minute and per-hour performance statements for one node and sends them to the
 * manager over one connection. The statements are built from averaged samples plus the disk,
 * interface and process pollers. Push_Min and Push_Hr may replace the configuration, build the
 * full list, and then Send connects, queues each non-empty statement and closes. Quoted names go
 * through Fitted, which escapes them before ComposeFitted shortens them to fit a line. The doubled
 * percent signs survive Format as %d, %h and %m in the sent text.
 */
#include "agent/monitors/perf_pusher.h"

#include <algorithm>

#include "agent/core/exchange.h"
#include "agent/core/manager_link.h"
#include "agent/core/sys_info.h"
#include "agent/monitors/disk_poller.h"
#include "agent/monitors/if_poller.h"
#include "agent/monitors/process_poller.h"
#include "common/line.h"
#include "common/numbers.h"
#include "common/texts.h"

namespace orv {

namespace {

// Tags that name the push in debug log lines.
constexpr const char kMinTag[] = "Push_Min()";
constexpr const char kHrTag[] = "Push_Hr()";

// The value at position i, or an all-zero entry when the scheduler handed
// over fewer positions than the poller lists.
template <typename T>
T At(const std::vector<T>& v, int i) {
  // A negative index, or one past the end, yields a value-initialised T. A poller listing more
  // drives or interfaces than the averages hold therefore sends zeros for the extra ones.
  return i >= 0 && static_cast<std::size_t>(i) < v.size() ? v[static_cast<std::size_t>(i)] : T{};
}

// One statement with quoted texts: each text is escaped for its literal and
// shortened, longest first, until the statement fits a line.
template <typename Compose>
std::string Fitted(Compose compose, std::vector<std::string> texts, const LeadByteTable& leads) {
  // Escaping happens before ComposeFitted, so the fitting and shortening work on the escaped form
  // of each text.
  for (std::string& t : texts) t = SqlText(t);
  return ComposeFitted(compose, std::move(texts), leads);
}

}  // namespace

CPerfPusher::CPerfPusher(CAgentConf* conf, const AgentContext& ctx)
    : conf_(conf),
      log_(ctx.MakeLog()),
      m_NodeId(conf->GetNodeId()),
      ctx_(ctx),
      m_LeadBytes(ctx.lead_bytes) {}

double CPerfPusher::CalcPercent(double total, double part) { return ::orv::CalcPercent(total, part); }

// Returns kNotReached when the manager cannot be connected, and the built statements are then
// dropped. kReached means every fitted statement was queued and the socket closed; no reply is
// read.
int CPerfPusher::Send(const char* tag, const std::vector<std::string>& statements) {
  platform::Socket socket;
  if (!ConnectToManager(socket, *conf_, ctx_)) return kNotReached;
  for (const std::string& s : statements) {
    if (s.empty()) continue;  // a statement that could not be made to fit
    socket.Queue(s);
    // In debug mode, each queued statement is logged whole under the push tag.
    if (conf_->IsDebugMode()) LogSend(log_, tag, s, LineShown::kWhole);
  }
  socket.Close();
  return kReached;
}

// Order: uptime update, system row, one disk row for all disks, then per drive an fs_res update
// and an fs_perf insert. These are followed by one if_perf insert per interface and one proccnt
// insert per process-count slot.
std::vector<std::string> CPerfPusher::MinuteStatements(const CSysInfo& sys_info, const PerfAverages& a,
                                                       const CDiskPoller& disk, const CIfPoller& ifp,
                                                       const CProcessPoller& proc) const {
  const int node = m_NodeId;
  std::vector<std::string> out;
  // %%d%%h%%m00 leaves the three placeholders followed by a literal 00 in the statement.
  out.push_back(Format("D001 update orv_uptime set updatetime = %%d%%h%%m00, uptime=%f where node_id = %d\n",
                       sys_info.GetUptime(), node));
  // Both utilisation percentages are computed here from the averaged sizes. scanrate_fcount and
  // the four extra_mem_util columns are always sent as 0.
  out.push_back(Format(
      "D000 insert delayed into  orv_sys_perf (node_id,logdate,hour,minute,total_mem,used_mem,used_mem_util,"
      "extra_mem_util_1,extra_mem_util_2,extra_mem_util_3,extra_mem_util_4,total_swap,used_swap,used_swap_util,"
      "sys_cpu_util,usr_cpu_util,wio_cpu_util,idle_cpu_util,total_cpu_util,runque,scanrate,pagein,pageout,swapin,"
      "swapout,used_mem_util_fcount,used_swap_util_fcount,total_cpu_util_fcount,runque_fcount,scanrate_fcount,"
      "poll_count,total_proc) values(%d,%%d,%%h,%%m,%f,%f,%f,0,0,0,0,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%d,"
      "%d,%d,%d,%d,%d,%d)\n",
      node, a.total_mem, a.used_mem, CalcPercent(a.total_mem, a.used_mem), a.total_swap, a.used_swap,
      CalcPercent(a.total_swap, a.used_swap), a.sys_cpu_util, a.usr_cpu_util, a.wio_cpu_util, a.idle_cpu_util,
      a.total_cpu_util, a.runque, a.scanrate, a.pagein, a.pageout, a.swapin, a.swapout, a.used_mem_util_fcount,
      a.used_swap_util_fcount, a.total_cpu_util_fcount, a.runque_fcount, 0, a.poll_count, proc.GetProcessCount()));
  // A single row under the literal name "Disk"; the hourly row uses texts::kAllDisksName instead.
  out.push_back(Format(
      "D000 insert delayed into  orv_disk_perf (node_id,logdate,hour,minute,disk_name,read_bytes,write_bytes,"
      "read_count,write_count,extra_disk_util_1,extra_disk_util_2,read_bytes_fcount,write_bytes_fcount,poll_count)"
      "values(%d,%%d,%%h,%%m,'%s',%f,%f,%f,%f,0,0,%d,%d,%d)\n",
      node, "Disk", a.read_bytes, a.write_bytes, a.read_count, a.write_count, a.read_bytes_fcount,
      a.write_bytes_fcount, a.poll_count));

  // The fs table is read once per list, and ids are taken by drive position, so drive i of the
  // disk poller pairs with m_FsId[i].
  const FsTable fs_table = conf_->GetFsTable();
  // Drives beyond kMaxFs get no rows.
  const int drives = std::min(disk.GetCount(), kMaxFs);
  for (int i = 0; i < drives; ++i) {
    const PerfAverages::FileSystem v = At(a.fs, i);
    // Example: total 200, used 50 gives 25.
    const double pct = CalcPercent(v.total_size, v.used_size);
    const std::int32_t fs_id = fs_table.m_FsId[static_cast<std::size_t>(i)];
    // Two quoted texts, the drive name and the label, so fitting may shorten either one.
    out.push_back(Fitted(
        [&](const std::vector<std::string>& t) {
          return Format(
              "D001 update orv_fs_res set name='%s',disk_name='%s',total_files=%f,used_files=%f,"
              "used_files_util=%f where node_id = %d and id=%d\n",
              t[0].c_str(), t[1].c_str(), v.total_size, v.used_size, pct, node, fs_id);
        },
        {disk.GetDriveName(i), disk.GetLabel(i)}, m_LeadBytes));
    out.push_back(Fitted(
        [&](const std::vector<std::string>& t) {
          return Format(
              "D000 insert delayed into  orv_fs_perf (node_id,logdate,hour,minute,fs_name,total_size,used_size,"
              "total_files,used_files,used_size_util,used_files_util,fcount,poll_count) "
              "values(%d,%%d,%%h,%%m,'%s',%f,%f,0,0,%f,0,%d,%d)\n",
              node, t[0].c_str(), v.total_size, v.used_size, pct, v.fcount, a.poll_count);
        },
        {disk.GetDriveName(i)}, m_LeadBytes));
  }

  // Interfaces are not capped: each one the poller counts gets a row, with zeros where the
  // averages have no entry.
  for (int i = 0; i < ifp.GetCount(); ++i) {
    const PerfAverages::Interface v = At(a.ifs, i);
    out.push_back(Fitted(
        [&](const std::vector<std::string>& t) {
          return Format(
              "D000 insert delayed into  orv_if_perf (node_id,logdate,hour,minute,if_name,bpsin,bpsout,ppsin,"
              "ppsout,inerror,outerror,collision,bpsin_util_fcount,bpsout_util_fcount,ppsin_fcount,ppsout_fcount,"
              "poll_count) values(%d,%%d,%%h,%%m,'%s',%f,%f,%f,%f,0,0,0,%d,%d,%d,%d,%d)\n",
              node, t[0].c_str(), v.bpsin, v.bpsout, v.ppsin, v.ppsout, v.bpsin_util_fcount, v.bpsout_util_fcount,
              v.ppsin_fcount, v.ppsout_fcount, a.poll_count);
        },
        {ifp.GetIfName(i)}, m_LeadBytes));
  }

  // The clamp stops the loop at kSlots and makes it do nothing for a negative count.
  const int counts = std::clamp(proc.GetProcCntCount(), 0, CProcessPoller::kSlots);
  for (int i = 0; i < counts; ++i) {
    // The process count comes from the poller's current slot, not from the averages.
    const ProcCntSlot& s = proc.ProcCntSlots()[static_cast<std::size_t>(i)];
    out.push_back(Fitted(
        [&](const std::vector<std::string>& t) {
          return Format(
              "D000 insert delayed into  orv_proccnt_perf (node_id,logdate,hour,minute,proc_alias,proc_args,"
              "proc_count) values(%d,%%d,%%h,%%m,'%s','%s',%f)\n",
              node, t[0].c_str(), t[1].c_str(), s.count);
        },
        {s.name, s.proc_args}, m_LeadBytes));
  }
  return out;
}

// Same order as the minute list, without the uptime update and the fs_res updates; rows carry only
// the day and hour placeholders.
std::vector<std::string> CPerfPusher::HourStatements(const PerfAverages& a, const CDiskPoller& disk,
                                                     const CIfPoller& ifp, const CProcessPoller& proc) const {
  const int node = m_NodeId;
  std::vector<std::string> out;
  out.push_back(Format(
      "D000 insert delayed into  orv_sys_hour_perf (node_id,logdate,hour,total_mem,used_mem,used_mem_util,"
      "extra_mem_util_1,extra_mem_util_2,extra_mem_util_3,extra_mem_util_4,total_swap,used_swap,used_swap_util,"
      "sys_cpu_util,usr_cpu_util,wio_cpu_util,idle_cpu_util,total_cpu_util,runque,scanrate,pagein,pageout,swapin,"
      "swapout,used_mem_util_fcount,used_swap_util_fcount,total_cpu_util_fcount,runque_fcount,scanrate_fcount,"
      "poll_count) values(%d,%%d,%%h,%f,%f,%f,0,0,0,0,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%d,%d,%d,%d,%d,"
      "%d)\n",
      node, a.total_mem, a.used_mem, CalcPercent(a.total_mem, a.used_mem), a.total_swap, a.used_swap,
      CalcPercent(a.total_swap, a.used_swap), a.sys_cpu_util, a.usr_cpu_util, a.wio_cpu_util, a.idle_cpu_util,
      a.total_cpu_util, a.runque, a.scanrate, a.pagein, a.pageout, a.swapin, a.swapout, a.used_mem_util_fcount,
      a.used_swap_util_fcount, a.total_cpu_util_fcount, a.runque_fcount, 0, a.poll_count));
  out.push_back(Format(
      "D000 insert delayed into  orv_disk_hour_perf (node_id,logdate,hour,disk_name,read_bytes,write_bytes,"
      "read_count,write_count,extra_disk_util_1,extra_disk_util_2,read_bytes_fcount,write_bytes_fcount,poll_count) "
      "values(%d,%%d,%%h,'%s',%f,%f,%f,%f,0,0,%d,%d,%d)\n",
      node, texts::kAllDisksName, a.read_bytes, a.write_bytes, a.read_count, a.write_count, a.read_bytes_fcount,
      a.write_bytes_fcount, a.poll_count));

  // As in the minute list, drives beyond kMaxFs get no rows.
  const int drives = std::min(disk.GetCount(), kMaxFs);
  for (int i = 0; i < drives; ++i) {
    const PerfAverages::FileSystem v = At(a.fs, i);
    const double pct = CalcPercent(v.total_size, v.used_size);
    out.push_back(Fitted(
        [&](const std::vector<std::string>& t) {
          return Format(
              "D000 insert delayed into  orv_fs_hour_perf (node_id,logdate,hour,fs_name,total_size,used_size,"
              "total_files,used_files,used_size_util,used_files_util,fcount,poll_count) "
              "values(%d,%%d,%%h,'%s',%f,%f,0,0,%f,0,%d,%d)\n",
              node, t[0].c_str(), v.total_size, v.used_size, pct, v.fcount, a.poll_count);
        },
        {disk.GetDriveName(i)}, m_LeadBytes));
  }

  for (int i = 0; i < ifp.GetCount(); ++i) {
    const PerfAverages::Interface v = At(a.ifs, i);
    out.push_back(Fitted(
        [&](const std::vector<std::string>& t) {
          return Format(
              "D000 insert delayed into  orv_if_hour_perf (node_id,logdate,hour,if_name,bpsin,bpsout,ppsin,ppsout,"
              "inerror,outerror,collision,bpsin_util_fcount,bpsout_util_fcount,ppsin_fcount,ppsout_fcount,"
              "poll_count) values(%d,%%d,%%h,'%s',%f,%f,%f,%f,0,0,0,%d,%d,%d,%d,%d)\n",
              node, t[0].c_str(), v.bpsin, v.bpsout, v.ppsin, v.ppsout, v.bpsin_util_fcount, v.bpsout_util_fcount,
              v.ppsin_fcount, v.ppsout_fcount, a.poll_count);
        },
        {ifp.GetIfName(i)}, m_LeadBytes));
  }

  // Same clamp as in the minute list.
  const int counts = std::clamp(proc.GetProcCntCount(), 0, CProcessPoller::kSlots);
  for (int i = 0; i < counts; ++i) {
    const ProcCntSlot& s = proc.ProcCntSlots()[static_cast<std::size_t>(i)];
    out.push_back(Fitted(
        [&](const std::vector<std::string>& t) {
          return Format(
              "D000 insert delayed into  orv_proccnt_hour_perf (node_id,logdate,hour,proc_alias,proc_args,"
              "proc_count) values(%d,%%d,%%h,'%s','%s',%f)\n",
              node, t[0].c_str(), t[1].c_str(), s.count);
        },
        {s.name, s.proc_args}, m_LeadBytes));
  }
  return out;
}

int CPerfPusher::Push_Min(CAgentConf* conf, const CSysInfo& sys_info, const PerfAverages& avg,
                          const CDiskPoller& disk, const CIfPoller& ifp, const CProcessPoller& proc) {
  // A null conf keeps the configuration from construction or from the previous push.
  if (conf) conf_ = conf;
  // All statements are built before Send connects, so the connection stays open only while they
  // are queued.
  return Send(kMinTag, MinuteStatements(sys_info, avg, disk, ifp, proc));
}

int CPerfPusher::Push_Hr(CAgentConf* conf, const PerfAverages& avg, const CDiskPoller& disk, const CIfPoller& ifp,
                         const CProcessPoller& proc) {
  // Same rule as Push_Min: null keeps the current configuration.
  if (conf) conf_ = conf;
  return Send(kHrTag, HourStatements(avg, disk, ifp, proc));
}

}  // namespace orv
