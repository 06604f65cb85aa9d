// The event-record walk over raw read buffers: it never reads outside the
// buffer (the sanitizer watches), takes whole records only, and what it
// takes survives a round trip: the records written back in the same layout
// read back equal, and reading just the bytes taken gives the same records.
// The insert substitution of message texts agrees with a plain scan and
// never passes its limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "platform/event_log.h"

namespace {

using orv::platform::EventRecord;

void Put32(std::string* b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}

// A record in the layout the walk reads: head, source, computer, strings,
// padding, the length again.
std::string Write(const EventRecord& r) {
  std::string b(56, '\0');
  b += r.source;
  b += '\0';
  b += "HOST";
  b += '\0';
  const std::size_t offset = b.size();
  for (const std::string& s : r.strings) {
    b += s;
    b += '\0';
  }
  while ((b.size() + 4) % 4) b += '\0';
  b.resize(b.size() + 4);
  Put32(&b, 0, static_cast<std::uint32_t>(b.size()));
  Put32(&b, 8, r.record_number);
  Put32(&b, 12, static_cast<std::uint32_t>(r.time_generated));
  Put32(&b, 16, static_cast<std::uint32_t>(r.time_written));
  Put32(&b, 20, r.event_id);
  b[24] = static_cast<char>(r.event_type & 0xff);
  b[25] = static_cast<char>(r.event_type >> 8);
  b[26] = static_cast<char>(r.strings.size() & 0xff);
  b[27] = static_cast<char>(r.strings.size() >> 8);
  Put32(&b, 36, static_cast<std::uint32_t>(offset));
  Put32(&b, b.size() - 4, static_cast<std::uint32_t>(b.size()));
  return b;
}

bool Same(const EventRecord& a, const EventRecord& b) {
  return a.record_number == b.record_number && a.event_id == b.event_id && a.event_type == b.event_type &&
         a.time_generated == b.time_generated && a.time_written == b.time_written && a.source == b.source &&
         a.strings == b.strings;
}

// Insert substitution written out as a plain scan over the text: an
// escape is '%' and what follows it; the result is cut at the end.
std::string SubstituteModel(std::string_view text, const std::vector<std::string>& strings, std::size_t max_out) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    if (i + 1 == text.size()) {
      out += '%';
      break;
    }
    const char next = text[i + 1];
    if (next == '0') break;
    if (digit(next)) {
      std::size_t n = static_cast<std::size_t>(next - '0');
      std::size_t j = i + 2;
      if (j < text.size() && digit(text[j])) n = n * 10 + static_cast<std::size_t>(text[j++] - '0');
      if (j < text.size() && text[j] == '!') {
        const std::size_t close = text.find('!', j + 1);
        if (close != std::string_view::npos) j = close + 1;
      }
      if (n >= 1 && n <= strings.size()) out += strings[n - 1];
      i = j;
      continue;
    }
    out += next == 'n' ? "\r\n" : next == 'r' ? "\r" : next == 't' ? "\t" : std::string(1, next);
    i += 2;
  }
  return out.substr(0, max_out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that a read past the end is caught.
  std::vector<unsigned char> buf(data, data + size);
  std::vector<EventRecord> records;
  const std::size_t taken = orv::platform::ParseEventRecords(buf.data(), buf.size(), &records);
  FUZZ_CHECK(taken <= size);
  FUZZ_CHECK((taken == 0) == records.empty());

  std::vector<EventRecord> again;
  std::vector<unsigned char> prefix(data, data + taken);
  FUZZ_CHECK(orv::platform::ParseEventRecords(prefix.data(), prefix.size(), &again) == taken);
  FUZZ_CHECK(again.size() == records.size());

  std::string rewritten;
  for (std::size_t i = 0; i < records.size(); ++i) {
    FUZZ_CHECK(Same(records[i], again[i]));
    FUZZ_CHECK(records[i].time_generated >= 0 && records[i].time_generated <= 0xffffffffLL);
    FUZZ_CHECK(records[i].time_written >= 0 && records[i].time_written <= 0xffffffffLL);
    for (const std::string& s : records[i].strings) FUZZ_CHECK(s.find('\0') == std::string::npos);
    rewritten += Write(records[i]);
  }
  std::vector<EventRecord> back;
  const auto* raw = reinterpret_cast<const unsigned char*>(rewritten.data());
  FUZZ_CHECK(orv::platform::ParseEventRecords(raw, rewritten.size(), &back) == rewritten.size());
  FUZZ_CHECK(back.size() == records.size());
  for (std::size_t i = 0; i < back.size(); ++i) FUZZ_CHECK(Same(back[i], records[i]));

  // The same bytes as a message text, the records' strings (or a few fixed
  // ones) as its inserts, and a limit drawn from the size.
  std::vector<std::string> strings = {"one", "%1 again", "", "!x!"};
  for (const EventRecord& r : records) strings.insert(strings.end(), r.strings.begin(), r.strings.end());
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t max_out = size % 3 == 0 ? 64 * 1024 : size % 97;
  const std::string message = orv::platform::SubstituteInserts(text, strings, max_out);
  FUZZ_CHECK(message.size() <= max_out);
  FUZZ_CHECK(message == SubstituteModel(text, strings, max_out));
  // An insert goes in as it stands: its own escapes are not read again.
  FUZZ_CHECK(orv::platform::SubstituteInserts("%1", {std::string(text)}) == text.substr(0, 64 * 1024));
  return 0;
}
