/*
 * Adds one manager rule row to a fixed-capacity table whose columns are parallel arrays indexed by
 * the table's count. Each function checks for room, takes the current count as the row's index,
 * then copies text columns with FieldAt and parses number columns with ParseInt32. The count grows
 * only when a row is stored, so a full table turns away later rows and leaves its contents
 * unchanged.
 */
#include "agent/core/rule_rows.h"

#include "common/numbers.h"

namespace orv {

namespace {
// Reads column i as text and parses it; per the header, a missing column reads as empty and so
// parses to 0.
std::int32_t IntAt(const std::vector<std::string>& f, std::size_t i) { return ParseInt32(FieldAt(f, i)); }
}  // namespace

bool AddProcMonRow(const std::vector<std::string>& f, ProcMonTable* t) {
  // Only a row whose ONOFF column (index 5) is exactly 1 is kept. The check runs before the count
  // is advanced, so a switched-off row takes no slot.
  if (t->count >= kMaxProcMon || IntAt(f, 5) != 1) return false;
  // The post-increment yields the old count as the index: with count 2, the row goes to slot 2 and
  // count becomes 3.
  int i = t->count++;
  t->m_PmId[i] = IntAt(f, 0);
  t->m_PmProcId[i] = IntAt(f, 1);
  t->m_PmProcName[i] = FieldAt(f, 2);
  t->m_PmProcPath[i] = FieldAt(f, 3);
  t->m_PmFlag[i] = IntAt(f, 4);
  std::int32_t fstatus = IntAt(f, 6);
  // An FSTATUS of 3 is stored as 1; every other value is stored as read. For example, a row ending
  // "…,1,3" stores fstatus 1.
  t->m_PmFstatus[i] = fstatus == 3 ? 1 : fstatus;
  return true;
}

bool AddProcCntRow(const std::vector<std::string>& f, ProcCntTable* t) {
  if (t->count >= kMaxProcCnt) return false;
  int i = t->count++;
  t->m_PcId[i] = IntAt(f, 0);
  t->m_PcName[i] = FieldAt(f, 1);
  t->m_PcProcArgs[i] = FieldAt(f, 2);
  t->m_PcThshNproc[i] = IntAt(f, 3);
  t->m_PcFstatus[i] = IntAt(f, 4);
  t->m_PcThshNprocCount[i] = IntAt(f, 5);
  t->m_PcThshNprocMin[i] = IntAt(f, 6);
  return true;
}

bool AddEventRow(const std::vector<std::string>& f, EventTable* t) {
  if (t->count >= kMaxEvent) return false;
  int i = t->count++;
  t->m_EvSeq[i] = IntAt(f, 0);
  t->m_EvName[i] = FieldAt(f, 1);
  t->m_EvType[i] = IntAt(f, 2);
  t->m_EvKeyword[i] = FieldAt(f, 3);
  t->m_EvCaseComp[i] = IntAt(f, 4);
  return true;
}

bool AddLogMonRow(const std::vector<std::string>& f, LogMonTable* t) {
  if (t->count >= kMaxLogMon) return false;
  int i = t->count++;
  t->m_LmSeq[i] = IntAt(f, 0);
  t->m_LmPath[i] = FieldAt(f, 1);
  t->m_LmKeyword[i] = FieldAt(f, 2);
  t->m_LmIsDownA[i] = IntAt(f, 3);
  t->m_LmExcept[i] = FieldAt(f, 4);
  t->m_LmCaseComp[i] = IntAt(f, 5);
  t->m_LmMayNot[i] = IntAt(f, 6);
  // The same-file flag does not come from the row; it starts at 0 for every stored row.
  t->m_LmSameFile[i] = 0;
  return true;
}

bool AddFileMonRow(const std::vector<std::string>& f, FileMonTable* t) {
  if (t->count >= kMaxFileMon) return false;
  int i = t->count++;
  t->m_FmSeq[i] = IntAt(f, 0);
  t->m_FmPath[i] = FieldAt(f, 1);
  return true;
}

}  // namespace orv
