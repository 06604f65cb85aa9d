// The manager's tables as the central side keeps them: named tables of text
// cells, a small statement executor for the statements the programs send
// ("insert", "update", "delete") and a query evaluator for their selects.
//
// The dialect is the narrow subset the programs use:
//   INSERT [DELAYED] INTO t SET c=v, ...
//   INSERT [DELAYED] INTO t (c, ...) values(v, ...)
//   UPDATE t SET c=v, ... [WHERE cond]
//   DELETE FROM t [WHERE cond]
//   SELECT item, ... FROM t [WHERE cond] [ORDER BY [BINARY] c [ASC|DESC], ...] [LIMIT n]
// where cond is "c = v" and "c IN (v, ...)" terms joined by AND, v is a quoted text ('...' with
// backslash escapes and doubled quotes), a number, a bare word, NOW() or
// CURRENT_TIMESTAMP, and a select item is a column, "*", or a parenthesised
// scalar select with an alias. Names compare without case.
//
// Tables hold one node's data: a condition on a column that the table does
// not have is ignored, so rule tables need no node_id column. Values compare
// as numbers when both read as numbers, else byte for byte.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace orv::central {

struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;

  // Index of a column (compared without case), -1 when absent.
  int Column(const std::string& name) const;
  // Adds a column (empty in existing rows) unless present; returns its index.
  int AddColumn(const std::string& name);
  // Appends a row given as column -> value; missing columns stay empty,
  // unknown ones are added.
  void AddRow(const std::vector<std::pair<std::string, std::string>>& cells);
};

struct QueryResult {
  bool ok = false;
  std::string error;                            // the refusal text when !ok
  std::vector<std::vector<std::string>> rows;   // in the select's column order
};

class TableStore {
 public:
  // Creates or replaces a table.
  void Put(const std::string& name, Table table);
  // Null when absent. The pointer is valid until the next change of the store.
  const Table* Find(const std::string& name) const;
  Table* FindMutable(const std::string& name);
  std::vector<std::string> Names() const;

  // Runs a select. now_text fills NOW() and CURRENT_TIMESTAMP.
  QueryResult Query(const std::string& statement, const std::string& now_text = "") const;
  // Runs an insert, update or delete; false with *error set when the
  // statement is not understood (nothing is changed then).
  bool Execute(const std::string& statement, const std::string& now_text, std::string* error);

 private:
  std::map<std::string, Table> tables_;  // key: lower-case name
};

// The table name a statement reads or writes ("from t", "into t", "update t"
// at the outermost level), lower-case; empty when none is found.
std::string StatementTable(const std::string& statement);

// Replaces the deferred date macros "%d", "%h" and "%m" by the date
// (YYYYMMDD), the hour (HH) and the minute (MM) given.
std::string ReplaceDateMacros(const std::string& text, int year, int month, int day, int hour, int minute);

}  // namespace orv::central
