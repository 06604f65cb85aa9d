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
//
// Blank lines are skipped except inside [file]. A [table] replaces the
// table of that name whole; a row with fewer cells than columns leaves the
// rest empty, a row with more is an error.
#pragma once

#include <string>

#include "central/central.h"

namespace orv::central {

bool LoadTablesText(Central& central, const std::string& text, std::string* error);
bool LoadTablesFile(Central& central, const std::string& path, std::string* error);

}  // namespace orv::central
