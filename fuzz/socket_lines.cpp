// The line reader over a real socket (a local socket pair) fed in chunks,
// so that the socket's own read buffer is part of what is checked: the
// input scripts the chunks, reads between them (time-outs at once when
// nothing waits), the peer closing, and a receive error. Whatever happens, the bytes the reader
// hands out are exactly the bytes sent, in order, cut into lines that obey
// the bound; each result matches its line.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "common/line_reader.h"
#include "platform/net.h"

namespace {

struct Input {
  const std::uint8_t* p;
  std::size_t n;
  bool Empty() const { return n == 0; }
  std::uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

constexpr std::size_t kSmallBounds[] = {1, 2, 5, 16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const std::uint8_t pick = in.Byte();
  std::size_t bound = orv::kLineBound;
  switch (pick % 6) {
    case 0: bound = orv::kLineBound; break;
    case 1: bound = orv::kRequestBound; break;
    case 2: bound = orv::kTransferBound; break;
    default: bound = kSmallBounds[pick / 6 % 4]; break;
  }

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  orv::platform::Socket reader = orv::platform::Socket::Adopt(fds[0]);
  int writer = fds[1];

  std::string sent;
  std::string got;
  bool closed = false;  // the peer has closed: a drain must end with 0 or a cut tail
  bool broken = false;  // receives fail from now on

  auto drain = [&]() {
    for (int guard = 0; guard < 100000; ++guard) {
      std::string line = "stale";
      const int r = orv::ReadLine(reader, &line, bound, 0);
      FUZZ_CHECK(line.size() <= bound);
      got += line;
      FUZZ_CHECK(sent.compare(0, got.size(), got) == 0);
      if (r > 0) {
        FUZZ_CHECK(static_cast<std::size_t>(r) == line.size());
        const bool whole = line.back() == '\n' || line.size() == bound;
        FUZZ_CHECK(orv::IsWholeLine(line, bound) == whole);
        // A line feed only ever ends a line.
        FUZZ_CHECK(line.find('\n') == std::string::npos || line.find('\n') == line.size() - 1);
        // A line cut short of both is the tail before the peer closed.
        if (!whole) FUZZ_CHECK(closed && got == sent);
        continue;
      }
      if (r == 0) {
        FUZZ_CHECK(line.empty() && closed && !broken && got == sent);
      } else {
        FUZZ_CHECK(r == -1);
        FUZZ_CHECK(!closed || broken);
        // Without an error, a time-out means everything sent was taken.
        if (!broken) FUZZ_CHECK(got == sent);
      }
      return;
    }
    FUZZ_CHECK(false);
  };

  while (!in.Empty() && !closed && !broken) {
    const std::uint8_t op = in.Byte();
    switch (op % 8) {
      case 0: case 1: case 2: case 3: {  // a chunk of up to 63 bytes, biased towards line feeds
        std::size_t len = op / 8 % 64;
        std::string chunk;
        while (len-- > 0 && !in.Empty()) {
          const std::uint8_t b = in.Byte();
          chunk += b < 6 ? '\n' : static_cast<char>(b);
        }
        if (sent.size() + chunk.size() > 60000) break;
        if (::write(writer, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) return 0;
        sent += chunk;
        break;
      }
      case 4: case 5:
        drain();
        break;
      case 6:
        ::close(writer);
        writer = -1;
        closed = true;
        break;
      case 7: {  // the connection breaks: receives fail from here on
        int p[2];
        if (::pipe(p) != 0) return 0;
        ::dup2(p[0], fds[0]);
        ::close(p[0]);
        ::close(p[1]);
        broken = true;
        break;
      }
    }
  }
  drain();
  if (!broken && closed) FUZZ_CHECK(got == sent);
  if (writer >= 0) ::close(writer);
  return 0;
}
