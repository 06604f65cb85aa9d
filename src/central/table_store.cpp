/*
 * Evaluates a narrow SQL subset in three stages. Tokenize turns a statement into words, numbers,
 * unquoted texts and punctuation, ending with one kEnd token. Parser walks that vector with a
 * single cursor; it builds a Select tree, or, inside Execute, drives insert, update and delete
 * directly. RunSelect then filters, sorts, limits and projects the rows of one table. Tables live
 * in a map keyed by lower-case name, column lookups ignore case, and ValuesEqual and ValueLess
 * compare two cells as numbers only when both parse as whole decimal numbers.
 */
#include "central/table_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace orv::central {
namespace {

// Each byte is cast to unsigned char so that bytes above 0x7F never reach tolower as negative
// values.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool SameName(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// A whole decimal number (optional sign, optional fraction), nothing else.
std::optional<double> AsNumber(const std::string& s) {
  // Strings longer than 64 characters are refused outright, so they always compare as text. A lone
  // sign or a lone point has no digits and also fails.
  if (s.empty() || s.size() > 64) return std::nullopt;
  std::size_t i = 0;
  if (s[i] == '-' || s[i] == '+') ++i;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  // The whole string was checked above, so strtod consumes all of it; for example "+007.50" yields
  // 7.5.
  return std::strtod(s.c_str(), nullptr);
}

bool ValuesEqual(const std::string& a, const std::string& b) {
  auto na = AsNumber(a), nb = AsNumber(b);
  // Numbers compare by value, so "10" equals "10.0" and "+3" equals "3". Otherwise the raw strings
  // must match exactly, so NULL, which is stored as empty, matches only an empty cell.
  if (na && nb) return *na == *nb;
  return a == b;
}

bool ValueLess(const std::string& a, const std::string& b) {
  auto na = AsNumber(a), nb = AsNumber(b);
  // Two numbers order by value, so 9 comes before 10. When either side is not a number, both order
  // by raw bytes, so "10x" sorts before "9".
  if (na && nb) return *na < *nb;
  return a < b;
}

enum class Tok { kWord, kNumber, kText, kPunct, kEnd };

struct Token {
  Tok kind;
  std::string text;  // word as written, number, unquoted text, or punctuation
};

bool IsWordChar(char c) {
  // Besides letters, digits and '_', a word may contain '.', '$', '%' and any byte 0x80 or above.
  // This keeps "t.col", "%d" and UTF-8 names as single tokens.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' || c == '%' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Fills *out with tokens that always end in one kEnd. On an unclosed quote it sets *error and
// returns false, leaving the partial tokens in *out.
bool Tokenize(const std::string& s, std::vector<Token>* out, std::string* error) {
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '\'' || c == '"') {
      char q = c;
      std::string text;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char d = s[i];
        if (d == '\\' && i + 1 < s.size()) {
          char e = s[i + 1];
          text += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == '0' ? '\0' : e;
          i += 2;
        } else if (d == q && i + 1 < s.size() && s[i + 1] == q) {
          text += q;
          i += 2;
        } else if (d == q) {
          ++i;
          closed = true;
          break;
        } else {
          text += d;
          ++i;
        }
      }
      if (!closed) {
        *error = "Unterminated quoted text";
        return false;
      }
      out->push_back({Tok::kText, text});
    } else if (c == '`') {
      // Backtick names are taken verbatim up to the next backtick, with no escapes, and yield a
      // word token just like a bare name.
      std::size_t end = s.find('`', i + 1);
      if (end == std::string::npos) {
        *error = "Unterminated quoted name";
        return false;
      }
      out->push_back({Tok::kWord, s.substr(i + 1, end - i - 1)});
      i = end + 1;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               ((c == '-' || c == '+') && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
                (out->empty() || out->back().kind == Tok::kPunct))) {
      // A sign starts a number only at the start or right after punctuation. In "a=-5" the '-'
      // follows '=' and joins "-5", but in "x -5" it follows a word and stays punctuation. The run
      // then continues over word characters and is a kNumber only if the whole run is a number, so
      // "12ab" is a word.
      std::size_t j = i + 1;
      while (j < s.size() && IsWordChar(s[j])) ++j;
      std::string text = s.substr(i, j - i);
      out->push_back({AsNumber(text) ? Tok::kNumber : Tok::kWord, text});
      i = j;
    } else if (IsWordChar(c)) {
      std::size_t j = i;
      while (j < s.size() && IsWordChar(s[j])) ++j;
      out->push_back({Tok::kWord, s.substr(i, j - i)});
      i = j;
    } else if ((c == '!' || c == '<' || c == '>') && i + 1 < s.size() && (s[i + 1] == '=' || s[i + 1] == '>')) {
      out->push_back({Tok::kPunct, s.substr(i, 2)});
      i += 2;
    } else {
      out->push_back({Tok::kPunct, std::string(1, c)});
      ++i;
    }
  }
  out->push_back({Tok::kEnd, ""});
  return true;
}

// "c = v" (one value) or "c IN (v, ...)": the row's cell equals one of the
// values.
struct Term {
  std::string column;
  std::vector<std::string> values;
};

struct OrderKey {
  std::string column;
  bool descending = false;
};

struct SelectItem {
  std::string column;  // "*" for all; empty for a subquery
  std::size_t sub = 0; // index into Select::subs + 1 when a subquery
};

struct Select {
  std::vector<SelectItem> items;
  std::string table;
  std::vector<Term> where;
  std::vector<OrderKey> order;
  // -1 means no LIMIT clause was given.
  long limit = -1;
  // Scalar subqueries, in item order. SelectItem::sub refers here with a 1-based index, so 0 can
  // mean a plain column.
  std::vector<Select> subs;
};

class Parser {
 public:
  // Keeps a reference to toks, which must outlive the parser. now is the text substituted for
  // NOW() and CURRENT_TIMESTAMP.
  Parser(const std::vector<Token>& toks, std::string now) : t_(toks), now_(std::move(now)) {}

  const Token& Peek(std::size_t ahead = 0) const {
    // Clamps to the last token, which Tokenize always makes kEnd, so looking past the end keeps
    // returning kEnd.
    std::size_t k = std::min(pos_ + ahead, t_.size() - 1);
    return t_[k];
  }
  bool IsKeyword(const char* kw, std::size_t ahead = 0) const {
    const Token& tk = Peek(ahead);
    return tk.kind == Tok::kWord && SameName(tk.text, kw);
  }
  bool IsPunct(const char* p) const { return Peek().kind == Tok::kPunct && Peek().text == p; }
  bool AcceptKeyword(const char* kw) {
    if (!IsKeyword(kw)) return false;
    ++pos_;
    return true;
  }
  bool AcceptPunct(const char* p) {
    if (!IsPunct(p)) return false;
    ++pos_;
    return true;
  }
  bool Fail(const std::string& why) {
    // Keeps only the first reason. Callers that add a generic reason after a nested failure, such
    // as Execute's "Bad assignment", thus leave the precise message in place.
    if (error_.empty()) error_ = why;
    return false;
  }
  bool Name(std::string* out) {
    if (Peek().kind != Tok::kWord) return Fail("Expected a name near '" + Peek().text + "'");
    *out = Peek().text;
    ++pos_;
    return true;
  }
  bool Value(std::string* out) {
    const Token& tk = Peek();
    if (tk.kind == Tok::kText || tk.kind == Tok::kNumber) {
      *out = tk.text;
      ++pos_;
      return true;
    }
    if (tk.kind == Tok::kWord) {
      std::string w = tk.text;
      ++pos_;
      // NOW and CURRENT_TIMESTAMP take an optional empty "()", and any argument fails. Both yield
      // now_, which is empty when the caller gave no time.
      if (SameName(w, "NOW") || SameName(w, "CURRENT_TIMESTAMP")) {
        if (AcceptPunct("(") && !AcceptPunct(")")) return Fail("Unsupported function arguments");
        *out = now_;
        return true;
      }
      // NULL becomes the empty string, so it cannot be told apart from an empty cell in
      // comparisons or in stored rows.
      if (SameName(w, "NULL")) {
        out->clear();
        return true;
      }
      // Any other bare word is a literal value, unless it is followed by '(', which is refused as
      // a function call.
      if (IsPunct("(")) return Fail("Unsupported function " + w);
      *out = w;
      return true;
    }
    return Fail("Expected a value near '" + tk.text + "'");
  }
  bool Where(std::vector<Term>* terms) {
    // With no WHERE, terms stays empty, and RowMatches treats an empty list as matching every row.
    if (!AcceptKeyword("where")) return true;
    do {
      Term term;
      if (!Name(&term.column)) return false;
      if (AcceptKeyword("in")) {
        if (!AcceptPunct("(")) return Fail("Expected '(' after in");
        do {
          std::string v;
          if (!Value(&v)) return false;
          term.values.push_back(std::move(v));
        } while (AcceptPunct(","));
        if (!AcceptPunct(")")) return Fail("Expected ')' near '" + Peek().text + "'");
      } else {
        // Only '=' and IN are understood, so "<", "!=" and the like fail here.
        if (!AcceptPunct("=")) return Fail("Unsupported condition near '" + Peek().text + "'");
        std::string v;
        if (!Value(&v)) return false;
        term.values.push_back(std::move(v));
      }
      terms->push_back(std::move(term));
    } while (AcceptKeyword("and"));
    return true;
  }
  bool End() {
    // One trailing semicolon is allowed. Anything else left before kEnd is an error.
    AcceptPunct(";");
    if (Peek().kind != Tok::kEnd) return Fail("Unsupported text near '" + Peek().text + "'");
    return true;
  }

  bool ParseSelect(Select* sel) {
    if (!AcceptKeyword("select")) return Fail("Expected select");
    do {
      SelectItem item;
      if (AcceptPunct("*")) {
        item.column = "*";
      } else if (IsPunct("(")) {
        // A parenthesised item is a nested select, parsed recursively, and the item records its
        // 1-based position in subs.
        ++pos_;
        Select sub;
        if (!ParseSelectBody(&sub)) return false;
        if (!AcceptPunct(")")) return Fail("Expected ')'");
        sel->subs.push_back(std::move(sub));
        item.sub = sel->subs.size();
      } else if (!Name(&item.column)) {
        return false;
      }
      // Optional alias; the value is still the column's or the subquery's.
      if (AcceptKeyword("as")) {
        // The alias is parsed and discarded, because result rows are positional.
        std::string alias;
        if (!Name(&alias)) return false;
      } else if (Peek().kind == Tok::kWord && !IsKeyword("from")) {
        // A bare word right after an item, other than FROM, is taken as an alias without AS and
        // skipped.
        ++pos_;
      }
      sel->items.push_back(item);
    } while (AcceptPunct(","));
    if (!AcceptKeyword("from")) return Fail("Expected from");
    if (!Name(&sel->table)) return false;
    if (!Where(&sel->where)) return false;
    if (AcceptKeyword("order")) {
      if (!AcceptKeyword("by")) return Fail("Expected by");
      do {
        // BINARY is accepted and ignored; ordering always goes through ValueLess.
        AcceptKeyword("binary");
        OrderKey key;
        if (!Name(&key.column)) return false;
        if (AcceptKeyword("desc")) {
          key.descending = true;
        } else {
          AcceptKeyword("asc");
        }
        sel->order.push_back(key);
      } while (AcceptPunct(","));
    }
    if (AcceptKeyword("limit")) {
      if (Peek().kind != Tok::kNumber) return Fail("Expected a number after limit");
      // strtol reads the leading integer of the number token, so "LIMIT 2.9" gives 2.
      sel->limit = std::strtol(Peek().text.c_str(), nullptr, 10);
      ++pos_;
    }
    return true;
  }
  // Used for nested selects, which must start with the same SELECT keyword as the outer one.
  bool ParseSelectBody(Select* sel) { return ParseSelect(sel); }

  // These are public so that Query and Execute can read the error and drive the cursor directly.
  std::size_t pos_ = 0;
  std::string error_;

 private:
  const std::vector<Token>& t_;
  std::string now_;
};

// Every term must hold, and a term holds when the cell equals any of its values. An empty list
// matches every row.
bool RowMatches(const Table& table, const std::vector<std::string>& row, const std::vector<Term>& where) {
  for (const Term& term : where) {
    int c = table.Column(term.column);
    if (c < 0) continue;  // a condition on a column the table lacks is ignored
    const std::string& cell = row[static_cast<std::size_t>(c)];
    if (std::none_of(term.values.begin(), term.values.end(),
                     [&](const std::string& v) { return ValuesEqual(cell, v); })) {
      return false;
    }
  }
  return true;
}

QueryResult RunSelect(const std::map<std::string, Table>& tables, const Select& sel) {
  QueryResult r;
  // The table name is looked up lower-cased, which matches how Put and Execute key the map.
  auto it = tables.find(Lower(sel.table));
  if (it == tables.end()) {
    r.error = "Table '" + sel.table + "' doesn't exist";
    return r;
  }
  const Table& table = it->second;
  // Resolve the items first: an unknown column refuses the whole query.
  struct Col {
    int index;          // column index, or -1 for a subquery
    std::string value;  // the subquery's value
  };
  std::vector<Col> cols;
  for (const SelectItem& item : sel.items) {
    if (item.sub) {
      // Each subquery runs once per query against the same tables, independent of the outer row.
      // The first cell of its first row becomes a constant in every output row, or empty if it
      // returns nothing. A subquery's error is returned as the outer result.
      QueryResult sub = RunSelect(tables, sel.subs[item.sub - 1]);
      if (!sub.ok) return sub;
      std::string v = !sub.rows.empty() && !sub.rows[0].empty() ? sub.rows[0][0] : std::string();
      cols.push_back({-1, v});
    } else if (item.column == "*") {
      // '*' expands to every column in table order, so it can sit beside other items, as in
      // "select *, id from t".
      for (std::size_t k = 0; k < table.columns.size(); ++k) cols.push_back({static_cast<int>(k), ""});
    } else {
      int c = table.Column(item.column);
      if (c < 0) {
        r.error = "Unknown column '" + item.column + "' in 'field list'";
        return r;
      }
      cols.push_back({c, ""});
    }
  }
  std::vector<const std::vector<std::string>*> picked;
  for (const auto& row : table.rows)
    if (RowMatches(table, row, sel.where)) picked.push_back(&row);
  std::vector<std::pair<int, bool>> keys;
  // Order columns are resolved after filtering. An unknown one refuses the query, just like an
  // unknown select column, while unknown WHERE columns are ignored.
  for (const OrderKey& key : sel.order) {
    int c = table.Column(key.column);
    if (c < 0) {
      r.error = "Unknown column '" + key.column + "' in 'order clause'";
      return r;
    }
    keys.emplace_back(c, key.descending);
  }
  // stable_sort keeps table order among rows that are equal on all keys, so without ORDER BY the
  // insertion order survives. The first key whose values differ decides, and descending flips it.
  // With "a DESC, b", a row with a=10 comes before one with a=2, and rows with equal a fall back
  // to b ascending.
  std::stable_sort(picked.begin(), picked.end(), [&](const auto* a, const auto* b) {
    for (auto [c, desc] : keys) {
      const std::string& x = (*a)[static_cast<std::size_t>(c)];
      const std::string& y = (*b)[static_cast<std::size_t>(c)];
      if (ValueLess(x, y)) return !desc;
      if (ValueLess(y, x)) return desc;
    }
    return false;
  });
  // LIMIT 0 yields no rows. A limit at or above the row count changes nothing.
  if (sel.limit >= 0 && picked.size() > static_cast<std::size_t>(sel.limit)) picked.resize(static_cast<std::size_t>(sel.limit));
  for (const auto* row : picked) {
    std::vector<std::string> out;
    // Plain columns read the row; subquery columns repeat the constant computed above.
    for (const Col& col : cols) out.push_back(col.index < 0 ? col.value : (*row)[static_cast<std::size_t>(col.index)]);
    r.rows.push_back(std::move(out));
  }
  r.ok = true;
  return r;
}

}  // namespace

// Linear search. When two columns differ only in case, the first one wins.
int Table::Column(const std::string& name) const {
  std::string want = Lower(name);
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (Lower(columns[i]) == want) return static_cast<int>(i);
  return -1;
}

int Table::AddColumn(const std::string& name) {
  // An existing column keeps its index and the case it was first written in.
  int c = Column(name);
  if (c >= 0) return c;
  columns.push_back(name);
  // Rows are padded so that every row keeps exactly columns.size() cells, which RowMatches and
  // RunSelect index without checks.
  for (auto& row : rows) row.resize(columns.size());
  return static_cast<int>(columns.size() - 1);
}

void Table::AddRow(const std::vector<std::pair<std::string, std::string>>& cells) {
  // Columns are added first, so the Column lookups below always find an index. A column named
  // twice in cells keeps the later value.
  for (const auto& cell : cells) AddColumn(cell.first);
  std::vector<std::string> row(columns.size());
  for (const auto& cell : cells) row[static_cast<std::size_t>(Column(cell.first))] = cell.second;
  rows.push_back(std::move(row));
}

void TableStore::Put(const std::string& name, Table table) {
  // resize pads short rows with empty cells and cuts longer ones, so every row again has one cell
  // per column before it is stored.
  for (auto& row : table.rows) row.resize(table.columns.size());
  // Replaces any table whose name differs only in case.
  tables_[Lower(name)] = std::move(table);
}

const Table* TableStore::Find(const std::string& name) const {
  auto it = tables_.find(Lower(name));
  return it == tables_.end() ? nullptr : &it->second;
}

Table* TableStore::FindMutable(const std::string& name) {
  auto it = tables_.find(Lower(name));
  return it == tables_.end() ? nullptr : &it->second;
}

std::vector<std::string> TableStore::Names() const {
  std::vector<std::string> names;
  // Yields the lower-case keys in sorted order, as std::map iterates them.
  for (const auto& [name, table] : tables_) names.push_back(name);
  return names;
}

QueryResult TableStore::Query(const std::string& statement, const std::string& now_text) const {
  QueryResult r;
  std::vector<Token> toks;
  // Tokenizer errors are returned as they are; only parser errors get the syntax prefix below.
  if (!Tokenize(statement, &toks, &r.error)) return r;
  Parser p(toks, now_text);
  Select sel;
  // End() rejects trailing text, so a second statement after the select is refused rather than
  // ignored.
  if (!p.ParseSelect(&sel) || !p.End()) {
    r.error = "You have an error in your SQL syntax: " + p.error_;
    return r;
  }
  return RunSelect(tables_, sel);
}

bool TableStore::Execute(const std::string& statement, const std::string& now_text, std::string* error) {
  std::vector<Token> toks;
  if (!Tokenize(statement, &toks, error)) return false;
  Parser p(toks, now_text);
  // Uses the parser's first recorded reason when there is one. The pattern "return p.Fail(...),
  // fail()" therefore adds a reason only if none exists yet.
  auto fail = [&]() {
    *error = p.error_.empty() ? "Unsupported statement" : p.error_;
    return false;
  };
  if (p.AcceptKeyword("insert")) {
    // At most one of DELAYED and IGNORE is accepted, and neither has any effect.
    p.AcceptKeyword("delayed") || p.AcceptKeyword("ignore");
    if (!p.AcceptKeyword("into")) return p.Fail("Expected into"), fail();
    std::string name;
    if (!p.Name(&name)) return fail();
    std::vector<std::vector<std::pair<std::string, std::string>>> rows;
    // The SET form yields exactly one row. The column-list form below may yield several rows, each
    // with exactly as many values as columns.
    if (p.AcceptKeyword("set")) {
      std::vector<std::pair<std::string, std::string>> cells;
      do {
        std::pair<std::string, std::string> cell;
        if (!p.Name(&cell.first) || !p.AcceptPunct("=") || !p.Value(&cell.second)) return p.Fail("Bad assignment"), fail();
        cells.push_back(cell);
      } while (p.AcceptPunct(","));
      rows.push_back(cells);
    } else {
      std::vector<std::string> cols;
      if (!p.AcceptPunct("(")) return p.Fail("Expected a column list"), fail();
      do {
        std::string col;
        if (!p.Name(&col)) return fail();
        cols.push_back(col);
      } while (p.AcceptPunct(","));
      if (!p.AcceptPunct(")") || !(p.AcceptKeyword("values") || p.AcceptKeyword("value"))) return p.Fail("Expected values"), fail();
      do {
        if (!p.AcceptPunct("(")) return p.Fail("Expected '('"), fail();
        std::vector<std::pair<std::string, std::string>> cells;
        do {
          std::string v;
          if (!p.Value(&v)) return fail();
          // Checked before indexing cols, so an extra value is refused instead of reading past the
          // column list.
          if (cells.size() >= cols.size()) return p.Fail("Column count doesn't match value count"), fail();
          cells.emplace_back(cols[cells.size()], v);
        } while (p.AcceptPunct(","));
        if (!p.AcceptPunct(")") || cells.size() != cols.size()) return p.Fail("Column count doesn't match value count"), fail();
        rows.push_back(cells);
      } while (p.AcceptPunct(","));
    }
    // All rows are parsed and the statement is ended before the table is touched, so a bad later
    // row leaves the table unchanged.
    if (!p.End()) return fail();
    auto it = tables_.find(Lower(name));
    // A missing table is created empty, and AddRow then adds the columns the insert names, in
    // their written case.
    if (it == tables_.end()) it = tables_.emplace(Lower(name), Table{}).first;
    for (const auto& cells : rows) it->second.AddRow(cells);
    return true;
  }
  if (p.AcceptKeyword("update")) {
    std::string name;
    if (!p.Name(&name) || !p.AcceptKeyword("set")) return p.Fail("Expected set"), fail();
    std::vector<std::pair<std::string, std::string>> cells;
    do {
      std::pair<std::string, std::string> cell;
      if (!p.Name(&cell.first) || !p.AcceptPunct("=") || !p.Value(&cell.second)) return p.Fail("Bad assignment"), fail();
      cells.push_back(cell);
    } while (p.AcceptPunct(","));
    std::vector<Term> where;
    if (!p.Where(&where) || !p.End()) return fail();
    Table* table = FindMutable(name);
    // Update and delete on a missing table report success and change nothing.
    if (!table) return true;  // nothing to update
    std::vector<bool> hit;
    // Matches are fixed before any cell changes, so assigning a column used in WHERE cannot change
    // which rows the later assignments reach.
    for (const auto& row : table->rows) hit.push_back(RowMatches(*table, row, where));
    for (const auto& cell : cells) {
      // The column is added even when no row matches, leaving it empty in every existing row.
      int c = table->AddColumn(cell.first);
      for (std::size_t i = 0; i < table->rows.size(); ++i)
        if (hit[i]) table->rows[i][static_cast<std::size_t>(c)] = cell.second;
    }
    return true;
  }
  if (p.AcceptKeyword("delete")) {
    std::string name;
    if (!p.AcceptKeyword("from") || !p.Name(&name)) return p.Fail("Expected from"), fail();
    std::vector<Term> where;
    if (!p.Where(&where) || !p.End()) return fail();
    Table* table = FindMutable(name);
    if (!table) return true;
    auto& rows = table->rows;
    // With no WHERE every row matches, so the rows are emptied but the table and its columns
    // remain.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const auto& row) { return RowMatches(*table, row, where); }),
               rows.end());
    return true;
  }
  p.Fail("Unsupported statement");
  return fail();
}

std::string StatementTable(const std::string& statement) {
  std::vector<Token> toks;
  std::string error;
  if (!Tokenize(statement, &toks, &error)) return "";
  int depth = 0;
  // The loop stops before the final kEnd, so toks[i + 1] always exists. depth counts parentheses
  // so that names inside subqueries or value lists are skipped: "select (select x from a) from b"
  // gives "b". "update" counts only as the first token.
  for (std::size_t i = 0; i + 1 < toks.size(); ++i) {
    const Token& tk = toks[i];
    if (tk.kind == Tok::kPunct && tk.text == "(") ++depth;
    if (tk.kind == Tok::kPunct && tk.text == ")") --depth;
    if (depth != 0 || tk.kind != Tok::kWord) continue;
    bool first = i == 0;
    if (SameName(tk.text, "from") || SameName(tk.text, "into") || (first && SameName(tk.text, "update"))) {
      if (toks[i + 1].kind == Tok::kWord) return Lower(toks[i + 1].text);
    }
  }
  return "";
}

std::string ReplaceDateMacros(const std::string& text, int year, int month, int day, int hour, int minute) {
  char date[32], hh[16], mm[16];
  // Fields are zero-padded, so hour 7 gives "07"; wider values print in full.
  std::snprintf(date, sizeof date, "%04d%02d%02d", year, month, day);
  std::snprintf(hh, sizeof hh, "%02d", hour);
  std::snprintf(mm, sizeof mm, "%02d", minute);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' followed by d, h or m is replaced. Any other '%' is copied along with the character
    // after it, and a final '%' stays as it is.
    if (text[i] == '%' && i + 1 < text.size()) {
      char m = text[i + 1];
      if (m == 'd' || m == 'h' || m == 'm') {
        out += m == 'd' ? date : m == 'h' ? hh : mm;
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace orv::central
