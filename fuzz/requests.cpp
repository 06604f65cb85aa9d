// The request channel's argument scanner for job requests. Any line: the
// argument is the text from the sixth character to the first line feed,
// the command text is what follows the second bar, the local path what
// follows the last bar. Lines composed from clean fields parse back into
// those fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/run/rt_requests.h"
#include "check.h"
#include "common/numbers.h"

namespace {

// A field without separators or line ends, cut from the input at each 0xff.
std::string NextField(std::string_view& in) {
  std::size_t end = in.find('\xff');
  std::string_view raw = in.substr(0, end);
  in = end == std::string_view::npos ? std::string_view() : in.substr(end + 1);
  std::string out;
  for (char c : raw) {
    if (c != '|' && c != '\n') out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  const std::string arg = orv::RequestArgument(line);
  FUZZ_CHECK(arg.find('\n') == std::string::npos);
  if (line.size() > 5) FUZZ_CHECK(line.substr(5).rfind(arg, 0) == 0);

  const orv::CommandRequest cmd = orv::ParseCommandRequest(line);
  const std::size_t b1 = arg.find('|');
  const std::size_t b2 = b1 == std::string::npos ? b1 : arg.find('|', b1 + 1);
  if (b2 != std::string::npos) {
    FUZZ_CHECK(cmd.text == arg.substr(b2 + 1));
    FUZZ_CHECK(cmd.id == orv::ParseInt32(arg.substr(0, b1)));
    FUZZ_CHECK(cmd.mode == orv::ParseInt32(arg.substr(b1 + 1, b2 - b1 - 1)));
  } else if (b1 == std::string::npos) {
    FUZZ_CHECK(cmd.text == arg && cmd.id == 0 && cmd.mode == 0);
  }

  const orv::TransferRequest t = orv::ParseTransferRequest(line);
  const std::size_t last = arg.rfind('|');
  FUZZ_CHECK(t.local_path == (last == std::string::npos ? arg : arg.substr(last + 1)));
  FUZZ_CHECK(t.address.find('|') == std::string::npos && t.remote_name.find('|') == std::string::npos);

  // Composed from clean fields, a transfer request parses back.
  std::string_view in = line;
  const std::string addr = NextField(in), remote = NextField(in), local = NextField(in);
  const std::int32_t id = static_cast<std::int32_t>(size * 7919), port = static_cast<std::int32_t>(size % 65536);
  const std::string composed =
      "E002 " + std::to_string(id) + "|" + addr + "|" + std::to_string(port) + "|" + remote + "|" + local + "\n";
  const orv::TransferRequest back = orv::ParseTransferRequest(composed);
  FUZZ_CHECK(back.id == id && back.address == addr && back.port == port && back.remote_name == remote &&
             back.local_path == local);
  const orv::CommandRequest cback = orv::ParseCommandRequest("E001 " + std::to_string(id) + "|1|" + remote + "|" + local);
  FUZZ_CHECK(cback.id == id && cback.mode == 1 && cback.text == remote + "|" + local);
  return 0;
}
