// The row and answer splitters and the line-safety helpers against models
// written out here the plain way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "common/line.h"

namespace {

// Row splitter model: trailing CR and LF dropped; then every '|' separates,
// empty fields kept; CR and LF inside a field are dropped.
std::vector<std::string> RowModel(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::vector<std::string> out;
  if (text.empty()) return out;
  out.emplace_back();
  for (char c : text) {
    if (c == '|') {
      out.emplace_back();
    } else if (c != '\r' && c != '\n') {
      out.back() += c;
    }
  }
  return out;
}

// Answer splitter model: the maximal runs without '|'.
std::vector<std::string> AnswerModel(std::string_view text) {
  std::vector<std::string> out;
  std::string run;
  for (char c : text) {
    if (c == '|') {
      if (!run.empty()) out.push_back(run);
      run.clear();
    } else {
      run += c;
    }
  }
  if (!run.empty()) out.push_back(run);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the field limit: mostly "no limit", sometimes small.
  const std::size_t max_fields = data[0] < 200 ? 1000000 : data[0] - 200;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string> fields{"stale"};
  const int n = orv::SplitFields(text, &fields, max_fields);
  std::vector<std::string> model = RowModel(text);
  if (model.size() > max_fields) model.resize(max_fields);
  FUZZ_CHECK(n == static_cast<int>(fields.size()));
  FUZZ_CHECK(fields == model);
  for (std::size_t i = 0; i < fields.size() + 2; ++i) {
    FUZZ_CHECK(orv::FieldAt(fields, i) == (i < fields.size() ? fields[i] : std::string()));
  }

  FUZZ_CHECK(orv::SplitAnswer(text) == AnswerModel(text));

  const std::string safe = orv::Sanitize(text);
  FUZZ_CHECK(safe.size() == text.size());
  for (std::size_t i = 0; i < safe.size(); ++i) {
    const char c = text[i];
    const bool unsafe = c == '|' || c == '\r' || c == '\n' || c == '\0';
    FUZZ_CHECK(safe[i] == (unsafe ? ' ' : c));
  }
  // An SQL literal: undoing the backslash escapes gives the sanitised value
  // back, and no quote stands unescaped.
  const std::string sql = orv::SqlText(text);
  std::string undone;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    FUZZ_CHECK(sql[i] != '\'');
    if (sql[i] == '\\') {
      FUZZ_CHECK(i + 1 < sql.size());
      ++i;
    }
    undone += sql[i];
  }
  FUZZ_CHECK(undone == safe);

  FUZZ_CHECK(orv::LineCode(text) == text.substr(0, text.size() < 4 ? text.size() : 4));
  FUZZ_CHECK(orv::LineText(text) == (text.size() <= 5 ? std::string_view() : text.substr(5)));
  return 0;
}
