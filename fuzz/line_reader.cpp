// The line reader over a scripted connection: each receive brings the next
// scripted chunk (or as much of it as the reader asks for), a time-out, an
// error, a receive that brings nothing, or the end of the connection. The
// bytes the reader hands out are exactly the bytes delivered, in order, cut
// into lines that obey the bound; each result matches its line and what the
// connection did.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "check.h"
#include "common/line_reader.h"
#include "platform/net.h"

namespace {

using orv::platform::RecvStatus;

struct Step {
  RecvStatus status;
  std::string bytes;    // kData: what the receive brings (may be empty)
  std::size_t at = 0;   // bytes of it already brought
};

class ScriptedConnection {
 public:
  std::deque<Step> steps;
  std::size_t asked = 0;  // the largest receive asked for

  RecvStatus Fill(std::size_t n, int /*timeout_ms*/) {
    if (!Buffered().empty()) return RecvStatus::kData;
    asked = std::max(asked, n);
    buf_.clear();
    pos_ = 0;
    if (steps.empty()) return RecvStatus::kClosed;  // the end stays the end
    Step& s = steps.front();
    if (s.status != RecvStatus::kData) {
      const RecvStatus st = s.status;
      steps.pop_front();
      last_ = st;
      return st;
    }
    // One receive brings at most n bytes; the rest waits for the next.
    buf_ = s.bytes.substr(s.at, n);
    s.at += buf_.size();
    if (s.at == s.bytes.size()) steps.pop_front();
    delivered += buf_;
    last_ = buf_.empty() ? RecvStatus::kTimeout : RecvStatus::kData;
    return RecvStatus::kData;
  }
  std::string_view Buffered() const { return std::string_view(buf_).substr(pos_); }
  void Consume(std::size_t n) { pos_ += std::min(n, buf_.size() - pos_); }
  bool Ended() const { return steps.empty() && Buffered().empty(); }
  RecvStatus Last() const { return last_; }

  std::string delivered;

 private:
  std::string buf_;
  std::size_t pos_ = 0;
  RecvStatus last_ = RecvStatus::kData;
};

constexpr std::size_t kBounds[] = {orv::kLineBound, orv::kRequestBound, orv::kTransferBound, 1, 2, 5, 16, 100};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t bound = kBounds[data[0] % 8];
  ScriptedConnection conn;
  std::string all;  // every data byte scripted
  for (std::size_t i = 1; i < size;) {
    const std::uint8_t op = data[i++];
    switch (op % 8) {
      case 0: conn.steps.push_back({RecvStatus::kTimeout, {}, 0}); break;
      case 1: conn.steps.push_back({RecvStatus::kError, {}, 0}); break;
      case 2: conn.steps.push_back({RecvStatus::kData, {}, 0}); break;  // brings nothing
      default: {
        // A chunk: up to 31 bytes, or (op 7) just past the bound, repeating
        // a short pattern so that lines past the bound are cheap to reach.
        std::size_t len = op / 8 + (op % 8 == 7 ? bound : 0);
        std::string chunk;
        const std::size_t start = i;
        while (chunk.size() < len && i < size && i - start < 64) {
          const std::uint8_t b = data[i++];
          chunk += b < 6 ? '\n' : static_cast<char>(b);
        }
        if (chunk.empty()) break;
        while (chunk.size() < len) chunk += chunk.substr(0, len - chunk.size());
        all += chunk;
        conn.steps.push_back({RecvStatus::kData, chunk, 0});
        break;
      }
    }
  }

  std::size_t got = 0;  // bytes handed out so far
  for (int guard = 0;; ++guard) {
    FUZZ_CHECK(guard < 1000000);
    std::string line = "stale";
    const int r = orv::ReadLineFrom(conn, &line, bound, 10);
    FUZZ_CHECK(line.size() <= bound);
    FUZZ_CHECK(line.find('\n') == std::string::npos || line.find('\n') + 1 == line.size());
    // Never more than delivered, never out of order, never a byte twice.
    FUZZ_CHECK(conn.delivered.compare(got, line.size(), line) == 0);
    got += line.size();
    FUZZ_CHECK(got + conn.Buffered().size() == conn.delivered.size());
    if (r > 0) {
      FUZZ_CHECK(static_cast<std::size_t>(r) == line.size());
      const bool whole = line.back() == '\n' || line.size() == bound;
      FUZZ_CHECK(orv::IsWholeLine(line, bound) == whole);
      // A line that is neither ended nor full stopped at the end.
      if (!whole) FUZZ_CHECK(conn.Ended());
      continue;
    }
    if (r == 0) {
      FUZZ_CHECK(line.empty() && conn.Ended());
      break;
    }
    FUZZ_CHECK(r == -1);
    FUZZ_CHECK(conn.Last() != RecvStatus::kData);  // a time-out, an error or an empty receive
  }
  FUZZ_CHECK(got == all.size() && conn.delivered == all);
  FUZZ_CHECK(conn.asked <= bound);
  return 0;
}
