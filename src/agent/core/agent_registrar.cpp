/*
 * CAgentRegistrar holds the agent's start-up conversation with the load balancer and the manager.
 * InitAgent asks the load balancer for a manager and stores its address in the conf. RegisterAgent
 * then uses two connections to that manager. The first reports host, drives, interfaces and CPU
 * and reads back thresholds and IDs. The second sends the process list, pulls monitoring rules and
 * records uptime. Each answer line is parsed into the shared m_Code, m_Text and m_Fields, so every
 * read overwrites the previous one. Values received go into CAgentConf tables, each with its
 * modified flag set.
 */
#include "agent/core/agent_registrar.h"

#include "agent/core/exchange.h"
#include "agent/core/manager_link.h"
#include "common/line.h"
#include "common/line_reader.h"
#include "common/numbers.h"
#include "agent/core/rule_rows.h"

#include <algorithm>
#include <cstdint>

namespace orv {

namespace {
constexpr const char kLoadbTag[] = "InitAgent(loadb)";
}  // namespace

// A configured address wins. Otherwise the name is resolved with the context's lookup and timeout,
// and a success is stored so later attempts skip the lookup. The result is empty when neither is
// known or the lookup fails.
std::string LoadBalancerAddressForAttempt(CAgentConf& conf, const AgentContext& ctx) {
  std::string address = conf.GetLoadBalancerAddress();
  if (!address.empty()) return address;
  const std::string name = conf.GetLoadBalancerName();
  if (name.empty()) return address;
  address = ResolveLbAddress(name, ctx.resolve_host, ctx.timing.lookup_timeout_ms);
  if (!address.empty()) conf.SetLoadBalancerAddress(address);
  return address;
}

CAgentRegistrar::CAgentRegistrar(CAgentConf* conf, const AgentContext& ctx)
    : log_(ctx.MakeLog()),
      conf_(conf),
      ctx_(ctx),
      m_NodeId(conf->GetNodeId()),
      m_CustomerId(conf->GetCustomerId()),
      m_Fields(kFieldSlots) {}

int CAgentRegistrar::ReadLine(std::string* line) {
  // Lines are bounded to kLineBound. Callers judge a read by IsWholeLine rather than by this
  // result.
  return orv::ReadLine(m_Socket, line, kLineBound, ctx_.timing.recv_timeout_ms);
}

int CAgentRegistrar::SplitFields(std::string_view text) {
  int n = orv::SplitFields(text, &m_Fields, kFieldSlots);
  // Padding to kFieldSlots keeps indexing in range when the answer has fewer fields; n still
  // counts the fields actually found.
  m_Fields.resize(kFieldSlots);
  return n;
}

// Returns 0 once a usable manager is stored, otherwise 1. The socket is closed on every path.
int CAgentRegistrar::InitAgent() {
  std::string lb_address = LoadBalancerAddressForAttempt(*conf_, ctx_);
  int lb_port = conf_->GetLoadBalancerPort();
  log_.Write(Format("try to: %s.%d", lb_address.c_str(), lb_port));
  if (!ConnectTo(m_Socket, lb_address, lb_port, ctx_)) {
    m_Socket.Close();
    return 1;
  }
  std::string request = ComposeFitted(
      [&](const std::vector<std::string>& t) { return Format("L000 %d|%s\n", m_NodeId, t[0].c_str()); },
      {Sanitize(m_CustomerId)}, ctx_.lead_bytes);
  m_Socket.SendAll(request);
  LogSend(log_, kLoadbTag, request, LineShown::kFromSixth);

  std::string line;
  ReadLine(&line);
  LogRecv(log_, kLoadbTag, line, LineShown::kFromSixth);
  m_Code = std::string(LineCode(line));
  m_Text = std::string(LineText(line));
  m_Socket.Close();
  // A code other than kOk, or a line cut at the bound, fails the attempt.
  if (m_Code != kOk || !IsWholeLine(line, kLineBound)) return 1;

  std::vector<std::string> parts = SplitAnswer(m_Text);
  // An answer without an address or with no usable port would leave the
  // agent unable to reach any manager: it counts as a failed attempt.
  if (parts.size() < 2) return 1;
  std::string address = parts[0];
  std::int32_t port = ParseInt32(parts[1]);
  // A port of 0 or 70000 fails here, as does an address that is empty or only a newline.
  if (address.empty() || address == "\n" || port < 1 || port > 65535) return 1;
  m_ManagerAddress = address;
  m_ManagerPort = port;
  log_.Write(Format("manager: %s.%d, version: %s, %s, %s", m_ManagerAddress.c_str(), m_ManagerPort, "900000",
                     "filoset-new", conf_->m_Version));
  // RegisterAgent later reads this endpoint back through GetManager.
  conf_->SetManager(m_ManagerAddress, m_ManagerPort);
  return 0;
}

}  // namespace orv

namespace orv {

namespace {

// At most 10000 rows are accepted before the end marker. A longer reply makes ReadRows fail.
constexpr int kMaxReplyRows = 10000;

const char kBasicTag[] = "RegisterAgent(basic)";
const char kFsTag[] = "RegisterAgent(fs)";
const char kIfTag[] = "RegisterAgent(if)";
const char kCpuTag[] = "RegisterAgent(cpu)";
const char kProcTag[] = "RegisterAgent(proc)";
const char kSysupTag[] = "RegisterAgent(sysup)";
const char kVersionTag[] = "RegisterAgentVersion(version)";

const char kOsCode[] = "900000";
const char kAgentType[] = "filoset-new";

std::int32_t IntField(const std::vector<std::string>& f, std::size_t i) { return ParseInt32(FieldAt(f, i)); }

// A speed truncated to an integer; values outside the int range (or not a
// number) would make the conversion undefined, so they are clamped.
int TruncatedSpeed(double speed) {
  // NaN is the only value unequal to itself and gives 0. Values at or below the int minimum,
  // including minus infinity, give INT32_MIN; e.g. 1e10 gives INT32_MAX.
  if (!(speed > -2147483648.0)) return speed != speed ? 0 : INT32_MIN;
  if (speed >= 2147483648.0) return INT32_MAX;
  return static_cast<int>(speed);
}
double DoubleField(const std::vector<std::string>& f, std::size_t i) { return ParseDouble(FieldAt(f, i)); }

}  // namespace

double CAgentRegistrar::CalcPercent(double total, double part) { return ::orv::CalcPercent(total, part); }

void CAgentRegistrar::SendLogged(const char* tag, const std::string& line) {
  m_Socket.Queue(line);
  LogSend(log_, tag, line, LineShown::kFromSixth);
}

bool CAgentRegistrar::ReadAnswer(const char* tag) {
  std::string line;
  ReadLine(&line);
  LogRecv(log_, tag, line, LineShown::kFromSixth);
  // Clearing the code and text keeps a cut line from being judged by the previous answer's values.
  if (!IsWholeLine(line, kLineBound)) {
    m_Code.clear();
    m_Text.clear();
    return false;
  }
  m_Code = std::string(LineCode(line));
  m_Text = std::string(LineText(line));
  return true;
}

template <typename OnRow>
bool CAgentRegistrar::ReadRows(const char* tag, OnRow on_row) {
  // Each kRow line is split into m_Fields and handed to on_row. kEnd succeeds, and any other code
  // or a cut line fails.
  for (int rows = 0; rows <= kMaxReplyRows; ++rows) {
    if (!ReadAnswer(tag)) return false;
    if (m_Code == kEnd) return true;
    if (m_Code != kRow) return false;
    SplitFields(m_Text);
    on_row(m_Fields);
  }
  return false;
}

int CAgentRegistrar::RegisterBasic(const HostInventory& inv) {
  double disk_total = 0;
  // The disk total sums every drive's size, and the drive count is sent in two columns.
  for (const InventoryDrive& d : inv.drives) disk_total += d.total_kb;
  int drives = static_cast<int>(inv.drives.size());
  std::string line = ComposeFitted(
      [&](const std::vector<std::string>& t) {
        return Format("R001 %d|%s|%s|%s|%s|%s|%s|%s|%f|%f|%f|%d|%d|%d|%d|0\n", m_NodeId, t[0].c_str(), "UNKNOWN",
                      t[1].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), "MicroSoft", inv.total_mem_kb,
                      inv.total_swap_kb, disk_total, inv.cpu_count, drives, drives,
                      static_cast<int>(inv.interfaces.size()));
      },
      {Sanitize(m_CustomerId), Sanitize(inv.host_name), Sanitize(inv.os_name), Sanitize(inv.os_version)},
      ctx_.lead_bytes);
  SendLogged(kBasicTag, line);
  if (!ReadAnswer(kBasicTag)) return kUnexpectedAnswer;
  // A refusal is told apart (kRefusedId) from any other non-OK answer (kUnexpectedAnswer).
  if (m_Code == kRefused) return kRefusedId;
  if (m_Code != kOk) return kUnexpectedAnswer;
  int n = SplitFields(m_Text);
  // Fewer than 31 fields would leave thresholds and periods undefined.
  if (n < 31) return 1;
  const std::vector<std::string>& f = m_Fields;
  conf_->SetHostName(f[0]);
  GenThresholds g = conf_->GetGenThresholds();
  g.m_ThshMem = DoubleField(f, 1);
  g.m_ThshSwap = DoubleField(f, 2);
  g.m_ThshCpu = DoubleField(f, 3);
  g.m_ThshRunq = DoubleField(f, 4);
  g.m_ThshScanr = DoubleField(f, 5);
  g.m_ThshBytesRead = DoubleField(f, 6);
  g.m_ThshBytesWrite = DoubleField(f, 7);
  g.m_ThshMemCount = IntField(f, 8);
  g.m_ThshSwapCount = IntField(f, 9);
  g.m_ThshCpuCount = IntField(f, 10);
  g.m_ThshRunqCount = IntField(f, 11);
  g.m_ThshScanrCount = IntField(f, 12);
  g.m_ThshBytesReadCount = IntField(f, 13);
  g.m_ThshBytesWriteCount = IntField(f, 14);
  g.m_FstatusMem = IntField(f, 24);
  g.m_FstatusSwap = IntField(f, 25);
  g.m_FstatusCpu = IntField(f, 26);
  g.m_FstatusRunq = IntField(f, 27);
  g.m_FstatusScanr = IntField(f, 28);
  g.m_FstatusBytesRead = IntField(f, 29);
  g.m_FstatusBytesWrite = IntField(f, 30);
  conf_->SetGenThresholds(g);
  // The periods arrive scaled by ten and are divided as integers; e.g. 305 becomes 30 and 5
  // becomes 0.
  conf_->SetPollPeriod(IntField(f, 15) / 10);
  conf_->SetSendPeriod(IntField(f, 16) / 10);
  conf_->SetProcPeriod(IntField(f, 17) / 10);
  conf_->SetFilePeriod(IntField(f, 18) / 10);
  conf_->SetEvtPeriod(IntField(f, 19) / 10);
  // Field 19 sets both the event and the log period, just as field 22 sets both switches below.
  conf_->SetLogPeriod(IntField(f, 19) / 10);
  conf_->SetProcOn(IntField(f, 20));
  conf_->SetFileOn(IntField(f, 21));
  conf_->SetEvtOn(IntField(f, 22));
  conf_->SetLogOn(IntField(f, 22));
  conf_->SetSysOn(IntField(f, 23));
  // Field 31 is optional; without it the debug-mode start is 0.
  if (n > 31) {
    conf_->SetDebugModeStart(IntField(f, 31));
    log_.Write(Format("Set Debug Mode Start = %d", conf_->GetDebugModeStart()));
  } else {
    conf_->SetDebugModeStart(0);
    log_.Write(Format("Set Debug Mode Start = Default(%d)", conf_->GetDebugModeStart()));
  }
  conf_->SetGenModified(1);
  return 0;
}

int CAgentRegistrar::RegisterDrives(const HostInventory& inv) {
  // The list is the R002 header, one BBBB row per drive, then CCCC. Every drive is sent, but only
  // the first kMaxFs are matched against the reply.
  SendLogged(kFsTag, Format("R002 %d|%s\n", m_NodeId, Sanitize(m_CustomerId).c_str()));
  const std::size_t drives = std::min<std::size_t>(inv.drives.size(), kMaxFs);
  for (std::size_t i = 0; i < inv.drives.size(); ++i) {
    const InventoryDrive& d = inv.drives[i];
    // The same percentage fills both percentage columns, as the sizes fill both size pairs.
    double pct = CalcPercent(d.total_kb, d.used_kb);
    std::string row = ComposeFitted(
        [&](const std::vector<std::string>& t) {
          return Format("%s %s|%s|%f|%f|%f|%f|%f|%f\n", "BBBB", t[0].c_str(), t[1].c_str(), d.total_kb, d.used_kb,
                        d.total_kb, d.used_kb, pct, pct);
        },
        {Sanitize(d.letter), Sanitize(d.label)}, ctx_.lead_bytes);
    SendLogged(kFsTag, row);
  }
  m_Socket.Queue("CCCC\n");
  // Reply rows are matched by drive letter in field 1. A row for an unknown letter changes
  // nothing, and a letter shared by several drives updates each of them.
  bool ok = ReadRows(kFsTag, [&](const std::vector<std::string>& f) {
    FsTable t = conf_->GetFsTable();
    for (std::size_t i = 0; i < drives; ++i) {
      if (inv.drives[i].letter != FieldAt(f, 1)) continue;
      t.m_FsId[i] = IntField(f, 0);
      t.m_FsThshUtil[i] = DoubleField(f, 2);
      t.m_FsFstatus[i] = IntField(f, 3);
    }
    conf_->SetFsTable(t);
  });
  if (!ok) return 1;
  conf_->SetFsModified(1);
  return 0;
}

int CAgentRegistrar::RegisterInterfaces(const HostInventory& inv) {
  SendLogged(kIfTag, Format("R003 %d|%s\n", m_NodeId, Sanitize(m_CustomerId).c_str()));
  // Every interface is sent, but only the first kMaxIf can take values from the reply.
  const std::size_t ifs = std::min<std::size_t>(inv.interfaces.size(), kMaxIf);
  for (const InventoryInterface& itf : inv.interfaces) {
    std::string row = ComposeFitted(
        [&](const std::vector<std::string>& t) {
          return Format("%s %s|%s|%s|%d|%d\n", "BBBB", t[0].c_str(), t[1].c_str(), t[2].c_str(), 0,
                        TruncatedSpeed(itf.speed));
        },
        {Sanitize(itf.name), Sanitize(itf.ip), Sanitize(itf.mac)}, ctx_.lead_bytes);
    SendLogged(kIfTag, row);
  }
  m_Socket.Queue("CCCC\n");
  // Rows are matched by interface name in field 1. Fields 7, 8, 13 and 14 are not read.
  bool ok = ReadRows(kIfTag, [&](const std::vector<std::string>& f) {
    IfTable t = conf_->GetIfTable();
    for (std::size_t i = 0; i < ifs; ++i) {
      if (inv.interfaces[i].name != FieldAt(f, 1)) continue;
      t.m_IfId[i] = IntField(f, 0);
      t.m_IfSpeed[i] = DoubleField(f, 2);
      t.m_IfThshPpsIn[i] = DoubleField(f, 3);
      t.m_IfThshPpsOut[i] = DoubleField(f, 4);
      t.m_IfThshBpsInUtil[i] = DoubleField(f, 5);
      t.m_IfThshBpsOutUtil[i] = DoubleField(f, 6);
      t.m_IfCountPpsIn[i] = IntField(f, 9);
      t.m_IfCountPpsOut[i] = IntField(f, 10);
      t.m_IfCountBpsInUtil[i] = IntField(f, 11);
      t.m_IfCountBpsOutUtil[i] = IntField(f, 12);
      t.m_IfFstatusPpsIn[i] = IntField(f, 15);
      t.m_IfFstatusPpsOut[i] = IntField(f, 16);
      t.m_IfFstatusBpsInUtil[i] = IntField(f, 17);
      t.m_IfFstatusBpsOutUtil[i] = IntField(f, 18);
    }
    conf_->SetIfTable(t);
  });
  if (!ok) return 1;
  conf_->SetIfModified(1);
  return 0;
}

int CAgentRegistrar::RegisterCpu(const HostInventory& inv) {
  std::string line = ComposeFitted(
      [&](const std::vector<std::string>& t) {
        return Format("R004 %d|%s|%s\n", m_NodeId, t[0].c_str(), t[1].c_str());
      },
      {Sanitize(inv.cpu_vendor + " " + inv.cpu_type), Sanitize(inv.cpu_mhz)}, ctx_.lead_bytes);
  SendLogged(kCpuTag, line);
  // Only an OK answer counts; a cut line also fails.
  if (!ReadAnswer(kCpuTag) || m_Code != kOk) return 1;
  return 0;
}

void CAgentRegistrar::SendProcessList(const HostInventory& inv) {
  // The node's old list is deleted before the inserts, and no answer is read for any of these
  // lines.
  SendLogged(kProcTag, Format("D000 delete from orv_proc_list where node_id = %d\n", m_NodeId));
  for (const InventoryProcess& p : inv.processes) {
    std::string name = SqlText(p.name);
    std::string line = ComposeFitted(
        [&](const std::vector<std::string>& t) {
          // The escaped name fills the name, the arguments and the bracketed path.
          return Format(
              "D000 insert delayed into orv_proc_list (proc_id,proc_name,proc_args,proc_path,node_id) "
              "values(%d,'%s','%s','[%s]',%d)\n",
              p.id, t[0].c_str(), t[0].c_str(), t[0].c_str(), m_NodeId);
        },
        {name}, ctx_.lead_bytes);
    // Process lines are queued without logging each one; only their count is logged.
    m_Socket.Queue(line);
  }
  log_.Write(Format("RegisterAgent(proc) : Send, total %d process info...", static_cast<int>(inv.processes.size())));
}

// Runs five queries in a fixed order. Each reply replaces its whole table and sets its modified
// flag. The first failing reply returns 1, leaving that table and the later ones as they were.
int CAgentRegistrar::PullRules() {
  int node = m_NodeId;
  {
    const char* tag = "RegisterAgent(procmon)";
    SendLogged(tag, Format("D901 select ID,PROC_ID,PROC_NAME,PROC_PATH,FLAG,ONOFF,FSTATUS from orv_procmon_req "
                           "where NODE_ID = %d and onoff = %d\n",
                           node, 1));
    ProcMonTable t;
    if (!ReadRows(tag, [&](const std::vector<std::string>& f) { AddProcMonRow(f, &t); })) return 1;
    conf_->SetProcMonTable(t);
    conf_->SetProcMonModified(1);
  }
  {
    const char* tag = "RegisterAgent(proccnt)";
    SendLogged(tag, Format("D901 select id,name,proc_args,thsh_nproc,fstatus,thsh_nproc_count,thsh_nproc_min from "
                           "orv_proccnt_req where node_id = %d and onoff = %d\n",
                           node, 1));
    ProcCntTable t;
    if (!ReadRows(tag, [&](const std::vector<std::string>& f) { AddProcCntRow(f, &t); })) return 1;
    conf_->SetProcCntTable(t);
    conf_->SetProcCntModified(1);
  }
  {
    const char* tag = "RegisterAgent(event)";
    SendLogged(tag, Format("D901 select seq, E_NAME, E_TYPE, keyword, casecomp from orv_event_req where NODE_ID = %d "
                           "and onoff = %d\n",
                           node, 1));
    EventTable t;
    if (!ReadRows(tag, [&](const std::vector<std::string>& f) { AddEventRow(f, &t); })) return 1;
    conf_->SetEventTable(t);
    conf_->SetEventModified(1);
  }
  {
    // "except" is a reserved word of current SQL servers: it is quoted.
    const char* tag = "RegisterAgent(logmon)";
    // Rows arrive sorted by file path first, before MarkSameFiles runs over the table.
    SendLogged(tag, Format("D901 select seq, full_file_path, keyword, is_down_a, `except`, casecomp, maynot from "
                           "orv_logmon_req where NODE_ID = %d and onoff = %d ORDER BY BINARY full_file_path, "
                           "is_down_a, keyword, seq\n",
                           node, 1));
    LogMonTable t;
    if (!ReadRows(tag, [&](const std::vector<std::string>& f) { AddLogMonRow(f, &t); })) return 1;
    MarkSameFiles(&t);
    conf_->SetLogMonTable(t);
    conf_->SetLogMonModified(1);
  }
  {
    const char* tag = "RegisterAgent(filemon)";
    SendLogged(tag, Format("D901 select seq, FULL_FILE_PATH from orv_filemon_req where NODE_ID = %d and onoff = %d\n",
                           node, 1));
    FileMonTable t;
    if (!ReadRows(tag, [&](const std::vector<std::string>& f) { AddFileMonRow(f, &t); })) return 1;
    conf_->SetFileMonTable(t);
    conf_->SetFileMonModified(1);
  }
  return 0;
}

void CAgentRegistrar::SendUptime(const HostInventory& inv) {
  // The old uptime row is deleted before the new one is inserted; no answer is read.
  SendLogged(kSysupTag, Format("D000 delete from orv_uptime where node_id = %d\n", m_NodeId));
  std::string line = ComposeFitted(
      [&](const std::vector<std::string>& t) {
        return Format("D000 insert into orv_uptime (node_id,customer_id,uptime) values(%d,'%s',%f)\n", m_NodeId,
                      t[0].c_str(), inv.uptime_s);
      },
      {SqlText(m_CustomerId)}, ctx_.lead_bytes);
  SendLogged(kSysupTag, line);
}

int CAgentRegistrar::RegisterAgent(const HostInventory& inv) {
  // Both connections go to the manager the record named at the start.
  const ManagerEndpoint manager = conf_->GetManager();
  if (!ConnectTo(m_Socket, manager.address, manager.port, ctx_)) return kNoConnection;
  int rc = RegisterBasic(inv);
  // The steps stop at the first nonzero result, and that result is returned after the socket
  // closes.
  if (rc == 0) rc = RegisterDrives(inv);
  if (rc == 0) rc = RegisterInterfaces(inv);
  if (rc == 0) rc = RegisterCpu(inv);
  m_Socket.Close();
  if (rc != 0) return rc;

  // The second connection is opened only after every step of the first succeeded.
  if (!ConnectTo(m_Socket, manager.address, manager.port, ctx_)) return kNoConnection;
  SendProcessList(inv);
  rc = PullRules();
  // Uptime is sent only when all rule tables were read.
  if (rc == 0) SendUptime(inv);
  m_Socket.Close();
  return rc;
}

int CAgentRegistrar::RegisterAgentVersion() {
  // Returns 0 without a connection, otherwise 1. Both statements are queued, and no answer is
  // read.
  if (!ConnectToManager(m_Socket, *conf_, ctx_)) return 0;
  // The node ID is cast to unsigned to match the %u specifier.
  unsigned node = static_cast<unsigned>(m_NodeId);
  const char* version = conf_->m_Version;
  std::string insert = Format(
      "D000 INSERT INTO orv_agent_verinfo SET node_id=%u, ver_oscode='%s', ver_imstype='%s', ver_updated='%s', "
      "restarttime=NOW(), installtime=NOW(), onoff=1\n",
      node, kOsCode, kAgentType, version);
  m_Socket.Queue(insert);
  LogPlain(log_, kVersionTag, insert);
  std::string update = Format(
      "D001 UPDATE orv_agent_verinfo SET restarttime=NOW() WHERE node_id=%u and ver_oscode='%s' and "
      "ver_imstype='%s' and ver_updated='%s'\n",
      node, kOsCode, kAgentType, version);
  m_Socket.Queue(update);
  LogPlain(log_, kVersionTag, update);
  m_Socket.Close();
  return 1;
}

}  // namespace orv
