/*
 * Fetches rule tables from the manager. Each Get* method builds a "D901" select for the node and
 * hands it to Exchange or Ask. Those send the query and pass every kRow line's fields to a lambda,
 * which fills a local table. The table is written to the record, and its modify flag raised, only
 * when Ask reports a kEnd ending. File-system and interface rows patch matching entries of a copy
 * of the record's table. Process, event, file and log tables are rebuilt from the rows alone. The
 * socket, reply code, body and field array are members reused by every call.
 */
#include "agent/monitors/conf_fetcher.h"

#include <algorithm>

#include "agent/core/exchange.h"
#include "agent/core/manager_link.h"
#include "agent/core/rule_rows.h"
#include "agent/monitors/disk_poller.h"
#include "agent/monitors/if_poller.h"
#include "common/line.h"
#include "common/line_reader.h"
#include "common/numbers.h"

namespace orv {

namespace {

using Row = std::vector<std::string>;

// Positions count from 1, as the queries list their columns.
std::int32_t IntAt(const Row& f, std::size_t pos) { return ParseInt32(FieldAt(f, pos - 1)); }
double RealAt(const Row& f, std::size_t pos) { return ParseDouble(FieldAt(f, pos - 1)); }
// A period column holds seconds; the record keeps ticks of 10 s.
std::int32_t TicksAt(const Row& f, std::size_t pos) { return IntAt(f, pos) / 10; }

// The values of one general row, held until the reply has ended.
struct GeneralRow {
  GenThresholds gen;
  // These hold ticks that TicksAt has already divided: a period of 25 s becomes 2, and the
  // remainder is lost.
  std::int32_t poll = 0, send = 0, proc = 0, file = 0, log = 0;
  std::int32_t proc_on = 0, file_on = 0, evt_on = 0, sys_on = 0;
};

// Positions 1 to 30 match GenQuery's select list one to one, so changing the order of either one
// shifts every value. SplitFields keeps the array at 30 slots, so position 30 stays in range even
// on a short row.
GeneralRow ReadGeneralRow(const Row& f) {
  GeneralRow r;
  GenThresholds& g = r.gen;
  g.m_ThshMem = RealAt(f, 1);
  g.m_ThshSwap = RealAt(f, 2);
  g.m_ThshCpu = RealAt(f, 3);
  g.m_ThshRunq = RealAt(f, 4);
  g.m_ThshScanr = RealAt(f, 5);
  g.m_ThshBytesRead = RealAt(f, 6);
  g.m_ThshBytesWrite = RealAt(f, 7);
  g.m_ThshMemCount = IntAt(f, 8);
  g.m_ThshSwapCount = IntAt(f, 9);
  g.m_ThshCpuCount = IntAt(f, 10);
  g.m_ThshRunqCount = IntAt(f, 11);
  g.m_ThshScanrCount = IntAt(f, 12);
  g.m_ThshBytesReadCount = IntAt(f, 13);
  g.m_ThshBytesWriteCount = IntAt(f, 14);
  r.poll = TicksAt(f, 15);
  r.send = TicksAt(f, 16);
  r.proc = TicksAt(f, 17);
  r.file = TicksAt(f, 18);
  r.log = TicksAt(f, 19);
  r.proc_on = IntAt(f, 20);
  r.file_on = IntAt(f, 21);
  r.evt_on = IntAt(f, 22);
  r.sys_on = IntAt(f, 23);
  g.m_FstatusCpu = IntAt(f, 24);
  g.m_FstatusMem = IntAt(f, 25);
  g.m_FstatusSwap = IntAt(f, 26);
  g.m_FstatusScanr = IntAt(f, 27);
  g.m_FstatusRunq = IntAt(f, 28);
  g.m_FstatusBytesRead = IntAt(f, 29);
  g.m_FstatusBytesWrite = IntAt(f, 30);
  return r;
}

// The customer id goes through SqlText before it is placed between the quotes. The node id is
// formatted as a number.
std::string GenQuery(std::int32_t node, const std::string& customer, const LeadByteTable& leads) {
  return ComposeFitted(
      [&](const std::vector<std::string>& t) {
        return Format(
            "D901 select THSH_MEM,THSH_SWAP,THSH_CPU,THSH_RUNQ,THSH_SCANR,THSH_BYTES_READ,THSH_BYTES_WRITE,"
            "THSH_MEM_COUNT,THSH_SWAP_COUNT\t\t\t,THSH_CPU_COUNT,THSH_RUNQ_COUNT,THSH_SCANR_COUNT,"
            "THSH_BYTES_READ_COUNT,THSH_BYTES_WRITE_COUNT,POLL_GATHER\t\t\t,POLL_REFLECT,POLL_PROCMON,POLL_FILEMON,"
            "POLL_LOGMON,POLL_PROCMON_ON,POLL_FILEMON_ON,POLL_LOGMON_ON,POLL_SYSMON_ON\t\t\t,FSTATUS_CPU,FSTATUS_MEM,"
            "FSTATUS_SWAP,FSTATUS_SCANR,FSTATUS_RUNQ,FSTATUS_BYTES_READ,FSTATUS_BYTES_WRITE\t\t\t from orv_gen_req "
            "where NODE_ID = %d and CUSTOMER_ID = '%s'\n",
            node, t[0].c_str());
      },
      {SqlText(customer)}, leads);
}

// Columns are the rule id, the usage threshold and the initial state, read back by MatchFsRow at
// positions 1 to 3.
std::string FsQuery(std::int32_t node) {
  return Format("D901 select id,thsh_used_size_util,fstatus\t\t\tfrom orv_fs_res where node_id = %d\n", node);
}

// Fourteen columns in the order MatchIfRow reads them. Rows whose id matches no entry below the
// count are read and dropped there.
std::string IfQuery(std::int32_t node) {
  return Format(
      "D901 select id,if_speed,thsh_ppsout,thsh_ppsin,thsh_bpsin_util,thsh_bpsout_util,fault_bpsin_util_count,"
      "fault_bpsout_util_count\t\t\t,fault_ppsin_count,fault_ppsout_count,fstatus_bpsin_util,fstatus_bpsout_util,"
      "fstatus_ppsin,fstatus_ppsout\t\t\tfrom orv_if_conf where node_id = %d\n",
      node);
}

// No modify flag is raised here; each caller raises the flags after writing.
void PutGeneralRow(CAgentConf* conf, const GeneralRow& row) {
  conf->SetGenThresholds(row.gen);
  conf->SetPollPeriod(row.poll);
  conf->SetSendPeriod(row.send);
  conf->SetProcPeriod(row.proc);
  conf->SetFilePeriod(row.file);
  // One period serves both the event-log and the log-file poller.
  conf->SetEvtPeriod(row.log);
  conf->SetLogPeriod(row.log);
  conf->SetProcOn(row.proc_on);
  conf->SetFileOn(row.file_on);
  conf->SetEvtOn(row.evt_on);
  conf->SetSysOn(row.sys_on);
}

// A file-system row updates every entry below count whose id it names.
void MatchFsRow(const Row& f, int count, FsTable* table) {
  // The id is read once per row. Every matching entry takes the row, so entries that share an id
  // all change, and a later row with the same id overwrites an earlier one.
  const std::int32_t id = IntAt(f, 1);
  for (int i = 0; i < count; ++i) {
    if (table->m_FsId[i] != id) continue;
    table->m_FsThshUtil[i] = RealAt(f, 2);
    table->m_FsFstatus[i] = IntAt(f, 3);
  }
}

// The id table belongs to registration: only the rules are written back.
void PutFsRules(CAgentConf* conf, const FsTable& table) {
  // The rule arrays replace the record's arrays whole. Entries at or past count carry the values
  // copied when the fetch began.
  FsTable now = conf->GetFsTable();
  now.m_FsThshUtil = table.m_FsThshUtil;
  now.m_FsFstatus = table.m_FsFstatus;
  conf->SetFsTable(now);
}

// An interface row updates every entry below count whose id it names.
void MatchIfRow(const Row& f, int count, IfTable* table) {
  const std::int32_t id = IntAt(f, 1);
  for (int i = 0; i < count; ++i) {
    if (table->m_IfId[i] != id) continue;
    table->m_IfSpeed[i] = RealAt(f, 2);
    table->m_IfThshPpsOut[i] = RealAt(f, 3);
    table->m_IfThshPpsIn[i] = RealAt(f, 4);
    table->m_IfThshBpsInUtil[i] = RealAt(f, 5);
    table->m_IfThshBpsOutUtil[i] = RealAt(f, 6);
    table->m_IfCountBpsInUtil[i] = IntAt(f, 7);
    table->m_IfCountBpsOutUtil[i] = IntAt(f, 8);
    table->m_IfCountPpsIn[i] = IntAt(f, 9);
    table->m_IfCountPpsOut[i] = IntAt(f, 10);
    table->m_IfFstatusBpsInUtil[i] = IntAt(f, 11);
    table->m_IfFstatusBpsOutUtil[i] = IntAt(f, 12);
    table->m_IfFstatusPpsIn[i] = IntAt(f, 13);
    table->m_IfFstatusPpsOut[i] = IntAt(f, 14);
  }
}

// The id table belongs to registration: the rules are written back under
// the ids the record holds now.
void PutIfRules(CAgentConf* conf, IfTable table) {
  // The record's ids are reread at write time, so ids changed during the fetch are kept alongside
  // the fetched rules.
  table.m_IfId = conf->GetIfTable().m_IfId;
  conf->SetIfTable(table);
}

}  // namespace

// m_Fields starts with 30 slots, so Fields() is in range before any row is read.
CConfFetcher::CConfFetcher(CAgentConf* conf, const AgentContext& ctx)
    : conf_(conf),
      ctx_(ctx),
      log_(ctx.MakeLog()),
      m_NodeId(conf->GetNodeId()),
      m_CustomerId(conf->GetCustomerId()),
      m_Fields(kFieldSlots) {}

int CConfFetcher::ReadLine(std::string* line) {
  int n = orv::ReadLine(m_Socket, line, kLineBuffer, ctx_.timing.recv_timeout_ms);
  // A positive count that is not a whole line becomes -1, so Ask ends the fetch instead of
  // splitting half a row.
  if (n > 0 && !IsWholeLine(*line, kLineBuffer)) return -1;
  return n;
}

int CConfFetcher::SplitFields(std::string_view body) {
  int n = orv::SplitFields(body, &m_Fields, kFieldSlots);
  // The vector is restored to 30 slots whatever the split did to it, so IntAt and RealAt stay in
  // range for positions 1 to 30.
  m_Fields.resize(kFieldSlots);
  return n;
}

bool CConfFetcher::Exchange(const char* name, const std::string& query,
                            const std::function<void(const std::vector<std::string>&)>& on_row) {
  if (!ConnectToManager(m_Socket, *conf_, ctx_)) {
    // The socket is closed on a failed connect too, so the next fetch starts from a closed socket.
    m_Socket.Close();
    return false;
  }
  const bool ended = Ask(name, query, on_row);
  m_Socket.Close();
  return ended;
}

bool CConfFetcher::Ask(const char* name, const std::string& query,
                       const std::function<void(const std::vector<std::string>&)>& on_row) {
  const std::string tag = std::string(name) + "()";
  m_Socket.SendAll(query);
  if (conf_->IsDebugMode()) LogSend(log_, tag, query, LineShown::kWhole);

  // rows runs from 0 to 10000, so up to 10001 lines are read. That allows 10000 rows followed by
  // the ending line; a 10001st row leaves the loop and returns false.
  for (int rows = 0; rows <= kMaxReplyRows; ++rows) {
    std::string line;
    line.reserve(kLineBuffer);
    if (ReadLine(&line) <= 0) return false;
    if (conf_->IsDebugMode()) log_.Write(tag + " : RECV [" + line + "]");
    // Code and body are kept in members, so ReplyCode and ReplyBody show the last line read after
    // the fetch returns.
    m_Code = std::string(LineCode(line));
    m_Body = std::string(LineText(line));
    if (m_Code != kRow) return m_Code == kEnd;
    SplitFields(m_Body);
    // Every row is passed in the same vector, so a callback must copy whatever it keeps.
    on_row(m_Fields);
  }
  return false;
}

int CConfFetcher::GetGenConf() {
  // If several rows arrive, only the last is kept. With no rows, the record keeps its values but
  // the flag is still raised.
  bool have_row = false;
  GeneralRow row;
  if (!Exchange("GetGenConf", GenQuery(m_NodeId, m_CustomerId, ctx_.lead_bytes), [&](const Row& f) {
        row = ReadGeneralRow(f);
        have_row = true;
      }))
    return kFailed;
  if (have_row) PutGeneralRow(conf_, row);
  conf_->SetGenModified(1);
  return kDone;
}

int CConfFetcher::GetFileConf(const CDiskPoller* disk) {
  m_pDisk = disk;
  // A null poller gives a count of 0, so no entry matches. The record's own rules are then written
  // back and the flag raised.
  const int count = std::clamp(disk ? disk->GetCount() : 0, 0, kMaxFs);
  FsTable table = conf_->GetFsTable();
  if (!Exchange("GetFileConf", FsQuery(m_NodeId), [&](const Row& f) { MatchFsRow(f, count, &table); })) return kFailed;
  PutFsRules(conf_, table);
  conf_->SetFsModified(1);
  return kDone;
}

int CConfFetcher::GetIfConf(const CIfPoller* ifp) {
  m_pIf = ifp;
  const int count = std::clamp(ifp ? ifp->GetCount() : 0, 0, kMaxIf);
  IfTable table = conf_->GetIfTable();
  if (!Exchange("GetIfConf", IfQuery(m_NodeId), [&](const Row& f) { MatchIfRow(f, count, &table); })) return kFailed;
  PutIfRules(conf_, table);
  conf_->SetIfModified(1);
  return kDone;
}

int CConfFetcher::GetTemplateConf(const CDiskPoller* disk, const CIfPoller* ifp) {
  m_pDisk = disk;
  m_pIf = ifp;
  if (!ConnectToManager(m_Socket, *conf_, ctx_)) {
    m_Socket.Close();
    return kFailed;
  }
  bool have_row = false;
  GeneralRow row;
  // The general reply is read on the connection opened above. If it fails, the method returns
  // before any value or flag is written.
  if (!Ask("GetTemplateConf", GenQuery(m_NodeId, m_CustomerId, ctx_.lead_bytes), [&](const Row& f) {
        row = ReadGeneralRow(f);
        have_row = true;
      })) {
    m_Socket.Close();
    return kFailed;
  }
  if (have_row) PutGeneralRow(conf_, row);

  // The file-system reply, then the interface reply; the first that does not
  // end with "CCCC" leaves its table as it was and ends the exchange.
  const int drives = std::clamp(disk ? disk->GetCount() : 0, 0, kMaxFs);
  FsTable fs = conf_->GetFsTable();
  bool all = Ask("GetTemplateConf", FsQuery(m_NodeId), [&](const Row& f) { MatchFsRow(f, drives, &fs); });
  if (all) {
    PutFsRules(conf_, fs);
    const int interfaces = std::clamp(ifp ? ifp->GetCount() : 0, 0, kMaxIf);
    IfTable ift = conf_->GetIfTable();
    all = Ask("GetTemplateConf", IfQuery(m_NodeId), [&](const Row& f) { MatchIfRow(f, interfaces, &ift); });
    if (all) PutIfRules(conf_, ift);
  }
  m_Socket.Close();
  // The general reply ended with "CCCC": the three groups reload, after
  // every value above was written.
  conf_->SetGenModified(1);
  conf_->SetFsModified(1);
  conf_->SetIfModified(1);
  return all ? kDone : kFailed;
}

int CConfFetcher::GetProcCntConf() {
  // The table starts empty, so a reply with no rows clears the record's process-count rules.
  ProcCntTable table;
  std::string query = Format(
      "D901 select id,name,proc_args,thsh_nproc,fstatus,thsh_nproc_count,thsh_nproc_min \t\t\tfrom orv_proccnt_req "
      "where NODE_ID = %d and onoff = %d\n",
      m_NodeId, 1);
  if (!Exchange("GetProcCntConf", query, [&](const Row& f) { AddProcCntRow(f, &table); })) return kFailed;
  conf_->SetProcCntTable(table);
  conf_->SetProcCntModified(1);
  return kDone;
}

int CConfFetcher::GetProcessConf() {
  // This table is also rebuilt from the rows, so a watched process absent from the reply is
  // dropped.
  ProcMonTable table;
  std::string query = Format(
      "D901 select ID,PROC_ID,PROC_NAME,PROC_PATH,FLAG,ONOFF,FSTATUS\t\t\tfrom orv_procmon_req where NODE_ID = %d "
      "and onoff = %d\n",
      m_NodeId, 1);
  if (!Exchange("GetProcessConf", query, [&](const Row& f) { AddProcMonRow(f, &table); })) return kFailed;
  conf_->SetProcMonTable(table);
  conf_->SetProcMonModified(1);
  return kDone;
}

int CConfFetcher::GetEventConf() {
  EventTable table;
  // There is no onoff filter here, so every event rule of the node is fetched.
  std::string query =
      Format("D901 select seq, E_NAME, E_TYPE, keyword, casecomp from orv_event_req where NODE_ID = %d\n", m_NodeId);
  if (!Exchange("GetEventConf", query, [&](const Row& f) { AddEventRow(f, &table); })) return kFailed;
  conf_->SetEventTable(table);
  conf_->SetEventModified(1);
  return kDone;
}

int CConfFetcher::GetFileMonConf() {
  FileMonTable table;
  std::string query =
      Format("D901 select seq, FULL_FILE_PATH from orv_filemon_req where NODE_ID = %d\n", m_NodeId);
  if (!Exchange("GetFileMonConf", query, [&](const Row& f) { AddFileMonRow(f, &table); })) return kFailed;
  conf_->SetFileMonTable(table);
  conf_->SetFileMonModified(1);
  return kDone;
}

int CConfFetcher::GetLogMonConf() {
  LogMonTable table;
  // "except" is a reserved word of current SQL servers: it is quoted.
  std::string query = Format(
      "D901 select seq, full_file_path, keyword, is_down_a, `except`, casecomp, maynot \t\t\tfrom orv_logmon_req "
      "where NODE_ID = %d ORDER BY BINARY full_file_path, is_down_a, keyword, seq\n",
      m_NodeId);
  if (!Exchange("GetLogMonConf", query, [&](const Row& f) { AddLogMonRow(f, &table); })) return kFailed;
  // This runs only on a complete reply, before the table is written to the record.
  MarkSameFiles(&table);
  conf_->SetLogMonTable(table);
  conf_->SetLogMonModified(1);
  return kDone;
}

}  // namespace orv
