/*
 * Turns the raw bytes of one event-log read into records, and fills message texts with their
 * insertion strings. ParseEventRecords walks the little-endian records and uses ReadText for each
 * zero-terminated name and string. TakeEventRead calls it to decide whether a read delivered whole
 * records only. EventNumberPastNewest compares record numbers modulo 2^32.
 */
#include <cstring>

#include "platform/event_log.h"

namespace orv::platform {

namespace {

// The fixed record head; the source name starts right after it.
constexpr std::size_t kHead = 56;

// Little-endian whatever the host's byte order: bytes 01 00 00 00 give 1.
std::uint32_t Read32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t Read16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The zero-terminated text at [at, end); false when no zero ends it there.
bool ReadText(const unsigned char* rec, std::size_t at, std::size_t end, std::string* out, std::size_t* next) {
  // An empty or inverted range holds no text, and this test keeps end - at from wrapping.
  if (at >= end) return false;
  const void* zero = std::memchr(rec + at, 0, end - at);
  if (!zero) return false;
  const std::size_t n = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - (rec + at));
  out->assign(reinterpret_cast<const char*>(rec + at), n);
  *next = at + n + 1;
  return true;
}

}  // namespace

std::size_t ParseEventRecords(const unsigned char* data, std::size_t size, std::vector<EventRecord>* out) {
  std::size_t pos = 0;
  // pos only grows by a len of at most size - pos, so size - pos never wraps; a null buffer parses
  // nothing.
  while (data && size - pos >= kHead) {
    const unsigned char* rec = data + pos;
    const std::size_t len = Read32(rec);
    // The records taken so far stay in out, and pos counts only their bytes.
    if (len < kHead || len > size - pos) break;
    EventRecord r;
    r.record_number = Read32(rec + 8);
    r.time_generated = static_cast<std::int64_t>(Read32(rec + 12));
    r.time_written = static_cast<std::int64_t>(Read32(rec + 16));
    r.event_id = Read32(rec + 20);
    r.event_type = Read16(rec + 24);
    const std::size_t num_strings = Read16(rec + 26);
    const std::size_t string_offset = Read32(rec + 36);
    std::size_t next = 0;
    // A source name not ended before the trailing length copy leaves the record out and stops the
    // walk.
    if (!ReadText(rec, kHead, len - 4, &r.source, &next)) break;
    // The record ends with its length repeated; the texts stand before it.
    const std::size_t texts_end = len - 4;
    std::size_t at = string_offset;
    // An offset inside the head yields no strings; a string without its zero stops the list but
    // keeps the record, which may then carry fewer than num_strings.
    for (std::size_t i = 0; i < num_strings && at >= kHead; ++i) {
      std::string s;
      if (!ReadText(rec, at, texts_end, &s, &next)) break;
      r.strings.push_back(std::move(s));
      at = next;
    }
    out->push_back(std::move(r));
    pos += len;
  }
  return pos;
}

EventReadEnd TakeEventRead(bool ok, std::uint32_t error, const unsigned char* data, std::size_t read,
                           std::size_t buffer, std::size_t needed, std::size_t max, std::vector<EventRecord>* out) {
  if (!ok) {
    if (error == kErrorHandleEof) return EventReadEnd::kEnd;
    // A record longer than the buffer: the call names the size it needs.
    if (error == kErrorInsufficientBuffer && needed > buffer && needed <= max) return EventReadEnd::kGrow;
    return EventReadEnd::kFailed;
  }
  if (read == 0) return EventReadEnd::kEnd;
  if (read > buffer) return EventReadEnd::kFailed;
  // A read delivers whole records only: bytes that are not one cannot be
  // read past, and whatever stands behind them is unknown.
  const std::size_t before = out->size();
  const std::size_t taken = ParseEventRecords(data, read, out);
  // Example: 200 bytes read, one 120-byte record then 80 stray bytes: taken is 120, so kFailed,
  // with that record already appended.
  return taken == read && out->size() > before ? EventReadEnd::kRecords : EventReadEnd::kFailed;
}

bool EventNumberPastNewest(std::uint32_t number, std::uint32_t oldest, std::uint32_t count) {
  // Example: oldest 4294967290, count 10, number 4 gives 10, past the newest; number 100 with
  // oldest 200 gives 2^32 - 100, not below 2^31, so not past.
  const std::uint32_t from_oldest = number - oldest;  // modulo 2^32
  return from_oldest < 0x80000000u && from_oldest >= count;
}

std::string SubstituteInserts(std::string_view text, const std::vector<std::string>& strings, std::size_t max_out) {
  std::string out;
  // Appends only what max_out still allows, so out never exceeds max_out.
  auto put = [&](std::string_view piece) {
    if (out.size() < max_out) out.append(piece.substr(0, max_out - out.size()));
  };
  auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  std::size_t i = 0;
  while (i < text.size() && out.size() < max_out) {
    const std::size_t pct = text.find('%', i);
    if (pct == std::string_view::npos) {
      put(text.substr(i));
      break;
    }
    put(text.substr(i, pct - i));
    if (pct + 1 >= text.size()) {
      put("%");
      break;
    }
    const char c = text[pct + 1];
    if (c == '0') break;
    if (digit(pct + 1)) {
      std::size_t n = static_cast<std::size_t>(c - '0');
      std::size_t next = pct + 2;
      // At most two digits: "%123" is insert 12 followed by the text "3".
      if (digit(next)) n = n * 10 + static_cast<std::size_t>(text[next++] - '0');
      // "!format!" after the number: the string goes in as it stands.
      if (next < text.size() && text[next] == '!') {
        // An unclosed '!' stays and is copied as plain text.
        const std::size_t close = text.find('!', next + 1);
        if (close != std::string_view::npos) next = close + 1;
      }
      if (n >= 1 && n <= strings.size()) put(strings[n - 1]);
      i = next;
      continue;
    }
    switch (c) {
      case 'n': put("\r\n"); break;
      case 'r': put("\r"); break;
      case 't': put("\t"); break;
      // Any other character is copied alone, so "%%" gives "%".
      default: put(std::string_view(&text[pct + 1], 1)); break;
    }
    i = pct + 2;
  }
  return out;
}

}  // namespace orv::platform
