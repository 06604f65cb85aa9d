// The event-record walk over raw read buffers: it never reads outside the
// buffer (the sanitizer watches), takes whole records only, and what it
// takes survives a round trip: the records written back in the same layout
// read back equal, and reading just the bytes taken gives the same records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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
         a.time_generated == b.time_generated && a.source == b.source && a.strings == b.strings;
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
    for (const std::string& s : records[i].strings) FUZZ_CHECK(s.find('\0') == std::string::npos);
    rewritten += Write(records[i]);
  }
  std::vector<EventRecord> back;
  const auto* raw = reinterpret_cast<const unsigned char*>(rewritten.data());
  FUZZ_CHECK(orv::platform::ParseEventRecords(raw, rewritten.size(), &back) == rewritten.size());
  FUZZ_CHECK(back.size() == records.size());
  for (std::size_t i = 0; i < back.size(); ++i) FUZZ_CHECK(Same(back[i], records[i]));
  return 0;
}
