// Rows of the manager's rule tables as they arrive in "BBBB" lines, stored
// into the record's tables. A row with fewer fields than expected reads
// empty texts and 0 for the missing ones.
#pragma once

#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "common/line.h"

namespace orv {

// Each returns false when the row is not stored (table full, or a watched
// process that is switched off); the caller reads on.
// ID,PROC_ID,PROC_NAME,PROC_PATH,FLAG,ONOFF,FSTATUS
bool AddProcMonRow(const std::vector<std::string>& f, ProcMonTable* t);
// id,name,proc_args,thsh_nproc,fstatus,thsh_nproc_count,thsh_nproc_min
bool AddProcCntRow(const std::vector<std::string>& f, ProcCntTable* t);
// seq, E_NAME, E_TYPE, keyword, casecomp
bool AddEventRow(const std::vector<std::string>& f, EventTable* t);
// seq, full_file_path, keyword, is_down_a, except, casecomp, maynot
bool AddLogMonRow(const std::vector<std::string>& f, LogMonTable* t);
// seq, FULL_FILE_PATH
bool AddFileMonRow(const std::vector<std::string>& f, FileMonTable* t);

}  // namespace orv
