/*
 * Reads the sectioned text format into a Central line by line, keeping one pending section in the
 * locals name, table and file. Each header line commits the pending table or file through flush()
 * and resets them. [general] values and [requests] rows take effect as each line is read. The loop
 * stops at the first error, with *error naming the line, and anything already committed to central
 * stays there.
 */
#include "central/tables_file.h"

#include <fstream>
#include <sstream>

namespace orv::central {
namespace {

std::string Trim(const std::string& s) {
  // Strips blanks, tabs and carriage returns at both ends, so CRLF lines trim cleanly. An
  // all-blank line becomes empty.
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    // Every '|' splits, so n bars give n + 1 cells and empty cells between bars are kept: "a||b"
    // is three cells, and a line with no bar is one cell.
    std::size_t bar = line.find('|', start);
    cells.push_back(Trim(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return cells;
}

}  // namespace

bool LoadTablesText(Central& central, const std::string& text, std::string* error,
                    std::vector<TimedRequest>* requests) {
  enum class Section { kNone, kGeneral, kTable, kFile, kRequests } section = Section::kNone;
  std::string name;
  Table table;
  bool have_columns = false;
  std::string file;
  auto flush = [&]() {
    // Only table and file sections are pending. flush runs at every header and once after the last
    // line, so the final section is committed too.
    if (section == Section::kTable) central.PutTable(name, table);
    if (section == Section::kFile) central.PutFile(name, file);
  };
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    std::string line = Trim(raw);
    // Headers are recognised on the trimmed line even inside a [file], so a file's text cannot
    // contain a line that looks like a header.
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      flush();
      std::string head = Trim(line.substr(1, line.size() - 2));
      table = Table{};
      have_columns = false;
      file.clear();
      if (head == "general") {
        section = Section::kGeneral;
      } else if (head == "requests") {
        section = Section::kRequests;
      } else if (head.rfind("table ", 0) == 0 && !Trim(head.substr(6)).empty()) {
        section = Section::kTable;
        name = Trim(head.substr(6));
      } else if (head.rfind("file ", 0) == 0 && !Trim(head.substr(5)).empty()) {
        section = Section::kFile;
        name = Trim(head.substr(5));
      } else {
        *error = "line " + std::to_string(number) + ": unknown section [" + head + "]";
        return false;
      }
      continue;
    }
    if (section == Section::kFile) {
      // File lines are taken raw and untrimmed, including blank and '#' lines. A carriage return
      // left by a CRLF file stays at the end of the line.
      file += raw + "\n";
      continue;
    }
    // Outside [file] sections, blank and comment lines are skipped everywhere, including before
    // the first header.
    if (line.empty() || line.front() == '#') continue;
    switch (section) {
      case Section::kGeneral: {
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
          *error = "line " + std::to_string(number) + ": expected COLUMN = value";
          return false;
        }
        central.SetGeneral(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
        break;
      }
      case Section::kTable: {
        std::vector<std::string> cells = Cells(line);
        // The first line of a table section names the columns. Shorter rows after it are padded
        // with empty cells.
        if (!have_columns) {
          table.columns = cells;
          have_columns = true;
        } else if (cells.size() > table.columns.size()) {
          *error = "line " + std::to_string(number) + ": more cells than columns";
          return false;
        } else {
          cells.resize(table.columns.size());
          table.rows.push_back(cells);
        }
        break;
      }
      case Section::kRequests: {
        TimedRequest request;
        std::string why;
        if (!ParseTimedRequest(line, &request, &why)) {
          *error = "line " + std::to_string(number) + ": " + why;
          return false;
        }
        // Requests are parsed even when they are then dropped, so a bad one still fails the load.
        if (requests) requests->push_back(std::move(request));
        break;
      }
      default:
        *error = "line " + std::to_string(number) + ": text outside a section";
        return false;
    }
  }
  flush();
  return true;
}

bool LoadTablesFile(Central& central, const std::string& path, std::string* error,
                    std::vector<TimedRequest>* requests) {
  // The file is read whole in binary mode, and line splitting is left to LoadTablesText.
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  std::ostringstream s;
  s << f.rdbuf();
  return LoadTablesText(central, s.str(), error, requests);
}

}  // namespace orv::central
