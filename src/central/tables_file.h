// A text file of tables for the central side (the demo data and tests).
//
//   # a comment (a line whose first non-blank character is '#')
//   [general]                  values of the general row, "COLUMN = value"
//   POLL_GATHER = 60
//   [table orv_fs_res]         a table: the first line names the columns,
//   id | fs_name | fstatus     every further line is a row; cells are
//   1  | /       | 0           separated by '|' and trimmed of blanks
//   [file agent.cfg]           a file for "U000": every line up to the next
//   text of the file           section, each with its line feed
//   [requests]                 requests for the request channel: seconds
//   5   | Q001                 after the first channel opened, '|', the
//   12  | E001 1|1|uname -a    request line (its own bars kept)
//
// Blank lines are skipped except inside [file]. A [table] replaces the
// table of that name whole; a row with fewer cells than columns leaves the
// rest empty, a row with more is an error.
#pragma once

#include <string>

#include "central/central.h"
#include "central/request_channel.h"

namespace orv::central {

// The rows of [requests] are appended to *requests; with requests null they
// are checked and dropped.
bool LoadTablesText(Central& central, const std::string& text, std::string* error,
                    std::vector<TimedRequest>* requests = nullptr);
bool LoadTablesFile(Central& central, const std::string& path, std::string* error,
                    std::vector<TimedRequest>* requests = nullptr);

}  // namespace orv::central
