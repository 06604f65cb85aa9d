// The log scanner's pieces. Bytes fed in pieces give the same lines as the
// same bytes fed whole; every byte is accounted for (handed out or pending);
// no line carries a line end; the dated file name stays within its limit
// for any clock value; the matcher agrees with a plain model.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/monitors/log_scan.h"
#include "check.h"

namespace {

using Lines = std::vector<std::pair<std::string, std::size_t>>;

Lines Feed(const std::vector<std::string_view>& pieces, bool flush, std::size_t* pending) {
  orv::LineSplitter splitter;
  Lines lines;
  auto sink = [&](std::string_view text, std::size_t consumed) { lines.emplace_back(std::string(text), consumed); };
  for (std::string_view p : pieces) splitter.Feed(p, sink);
  *pending = splitter.Pending();
  if (flush) splitter.Flush(sink);
  return lines;
}

int Take(const std::uint8_t*& p, std::size_t& n) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    v = static_cast<int>(static_cast<unsigned>(v) << 8 | (n ? *p : 0));
    if (n) ++p, --n;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t cuts = data[0];
  const bool flush = data[1] & 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  // Whole, and cut at points drawn from the bytes themselves.
  std::size_t pending_whole = 0;
  const Lines whole = Feed({bytes}, flush, &pending_whole);
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  std::size_t step = 1 + cuts % 37;
  while (at < bytes.size()) {
    const std::size_t len = std::min(step, bytes.size() - at);
    pieces.push_back(bytes.substr(at, len));
    at += len;
    step = 1 + (step * 7 + static_cast<unsigned char>(bytes[at - 1])) % 1500;
  }
  std::size_t pending_pieces = 0;
  const Lines cut = Feed(pieces, flush, &pending_pieces);
  FUZZ_CHECK(cut == whole);
  FUZZ_CHECK(pending_pieces == pending_whole);

  std::size_t consumed = 0;
  for (const auto& [text, n] : whole) {
    FUZZ_CHECK(n >= 1 && n <= orv::kLogLinePiece);
    FUZZ_CHECK(text.size() <= n);
    FUZZ_CHECK(text.find_first_of("\r\n") == std::string::npos);
    consumed += n;
  }
  FUZZ_CHECK(pending_whole <= orv::kLogLinePiece);
  FUZZ_CHECK(consumed + (flush ? 0 : pending_whole) == bytes.size());

  // The dated name: the bytes double as a path and a clock value.
  const std::uint8_t* p = data + 2;
  std::size_t n = size - 2;
  std::tm tm{};
  tm.tm_year = Take(p, n);
  tm.tm_mon = Take(p, n);
  tm.tm_mday = Take(p, n);
  tm.tm_hour = Take(p, n);
  tm.tm_min = Take(p, n);
  const std::string_view path(reinterpret_cast<const char*>(p), n);
  const std::string name = orv::BuildDatedName(path, tm);
  FUZZ_CHECK(name.size() <= orv::kLogNameLimit + 3);
  if (path.find('%') == std::string_view::npos) {
    FUZZ_CHECK(name == path.substr(0, orv::kLogNameLimit));
  }
  // "%Y" is four digits for every year the clock can hold.
  const std::string year = orv::BuildDatedName("%Y", tm);
  FUZZ_CHECK(year.size() == 4 && year.find_first_not_of("0123456789") == std::string::npos);
  const long long full = static_cast<long long>(tm.tm_year) + 1900;
  FUZZ_CHECK(std::stoi(year) == static_cast<int>(((full % 10000) + 10000) % 10000));

  // Matcher: case-insensitive match of a keyword list against the bytes.
  const std::size_t semi = bytes.find('\n');
  if (semi != std::string_view::npos) {
    const std::vector<std::string> words = orv::SplitWordList(bytes.substr(0, semi));
    for (const std::string& w : words) FUZZ_CHECK(!w.empty() && w.find(';') == std::string::npos);
    const std::string_view line = bytes.substr(semi + 1);
    const orv::LineMatcher matcher(words, {}, 0);
    const std::string* hit = matcher.Match(line);
    const std::string lowered = orv::LowerAscii(line);
    const std::string* model = nullptr;
    for (const std::string& w : words) {
      const std::string lw = orv::LowerAscii(w);
      if (lowered.find(lw) != std::string::npos) {
        model = &w;
        break;
      }
    }
    FUZZ_CHECK((hit == nullptr) == (model == nullptr));
    if (hit) FUZZ_CHECK(*hit == orv::LowerAscii(*model));
  }
  return 0;
}
