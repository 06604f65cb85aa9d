/*
 * Implements the manager line protocol's helpers. ReadServiceLine takes a reply one byte at a time
 * under the connection's receive time-out and stop check. SplitServiceFields and ToInt32 turn that
 * reply into fields and numbers. ServiceClient checks the port with ToInt32, then connects and
 * sends whole lines, and reads its replies through ReadServiceLine.
 */
#include "service/service_lines.h"

#include <algorithm>
#include <limits>

#include "common/line.h"
#include "common/numbers.h"

namespace orv::service {

bool ReadServiceLine(platform::Socket& socket, std::size_t buffer_size, std::string* line, std::string* error,
                     int timeout_ms, const StopCheck& stop) {
  line->clear();
  // keep leaves room for a terminating zero: kReplyBuffer 1024 admits lines of at most 1023 bytes,
  // line feed included. A buffer_size of 0 gives keep 0, so the first byte already fails.
  const std::size_t keep = buffer_size > 0 ? buffer_size - 1 : 0;
  for (;;) {
    char c = 0;
    std::size_t got = 0;
    const platform::RecvStatus st = socket.Recv(&c, 1, timeout_ms, &got, stop.AsFunction(), stop.poll_ms);
    if (st != platform::RecvStatus::kData || got != 1) break;
    // A line that does not fit the buffer would be taken cut: none is.
    if (line->size() >= keep) break;
    *line += c;
    if (c == '\n') return true;
  }
  *error = "Can't receive from the connection";
  return false;
}

std::vector<std::string> SplitServiceFields(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  auto sep = [](char c) { return c == '|' || c == '\r' || c == '\n'; };
  while (i < text.size()) {
    while (i < text.size() && sep(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !sep(text[i])) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

bool ToInt32(const std::string& text, std::int32_t* out, std::string* error) {
  std::size_t i = 0;
  bool negative = false;
  // ok starts false for an empty text or a lone sign, so neither converts.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t v = 0;
  bool digits = false, ok = i < text.size();
  for (; ok && i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    digits = true;
    v = v * 10 + (c - '0');
    // The bound is max+1 so "-2147483648" still fits before negation; once past it, ok ends the
    // loop and v cannot grow further.
    if (v > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) ok = false;
  }
  if (negative) v = -v;
  if (!ok || !digits || v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min()) {
    *error = "'" + text + "' is not a valid integer value";
    return false;
  }
  *out = static_cast<std::int32_t>(v);
  return true;
}

std::string LineValue(std::string_view value) { return Sanitize(value); }

std::string NumberValue(const std::string& text) {
  std::int32_t v = 0;
  std::string ignored;
  // Any other text is re-rendered by std::to_string, so only digits and a sign reach the
  // statement.
  if (ToInt32(text, &v, &ignored)) return text;
  return std::to_string(ParseInt32(text));
}

bool ServiceClient::Connect(const std::string& address, const std::string& port, std::string* error) {
  std::int32_t number = 0;
  // The port is checked first, so a bad port reports ToInt32's message.
  if (!ToInt32(port, &number, error)) return false;
  if (!net_.ok()) {
    *error = "Socket library not available";
    return false;
  }
  if (!platform::IsDottedIPv4(address)) {
    *error = "Invalid address '" + address + "'";
    return false;
  }
  if (!socket_.Connect(address, number, connect_timeout_ms_, stop_.AsFunction(), stop_.poll_ms)) {
    *error = "Can't connect to " + address + ":" + port;
    return false;
  }
  return true;
}

bool ServiceClient::Send(const std::string& line, std::size_t buffer_size, std::string* error) {
  // The +1 matches the reader's terminator room: with 1024, a 1023-byte line is sent and a
  // 1024-byte line refused.
  if (line.size() + 1 > buffer_size) {
    *error = "Request too long";
    return false;
  }
  if (!socket_.SendAll(line)) {
    *error = "Can't send to the connection";
    return false;
  }
  return true;
}

}  // namespace orv::service
