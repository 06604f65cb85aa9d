#include "common/fold_case.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace orv {

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds a text byte by byte, knowing which bytes end a double-byte
// character.
class Folder {
 public:
  explicit Folder(const LeadByteTable* leads) : leads_(leads) {}
  char Next(char c) {
    if (second_) {
      second_ = false;
      return c;
    }
    if (leads_ != nullptr) second_ = (*leads_)[static_cast<unsigned char>(c)];
    return FoldAscii(c);
  }

 private:
  const LeadByteTable* leads_;
  bool second_ = false;  // the next byte ends a double-byte character
};

}  // namespace

const LeadByteTable* FoldingLeads(const LeadByteTable& table) {
  return std::find(table.begin(), table.end(), true) != table.end() ? &table : nullptr;
}

void FoldCase(std::string_view text, const LeadByteTable* leads, std::string* out) {
  out->resize(text.size());
  char* o = out->data();
  if (leads == nullptr) {
    for (std::size_t i = 0; i < text.size(); ++i) o[i] = FoldAscii(text[i]);
    return;
  }
  Folder folder(leads);
  for (std::size_t i = 0; i < text.size(); ++i) o[i] = folder.Next(text[i]);
}

std::string Folded(std::string_view text, const LeadByteTable* leads) {
  std::string out;
  FoldCase(text, leads, &out);
  return out;
}

bool SameFolded(std::string_view a, std::string_view b, const LeadByteTable* leads) {
  if (a.size() != b.size()) return false;
  Folder fa(leads), fb(leads);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fa.Next(a[i]) != fb.Next(b[i])) return false;
  }
  return true;
}

std::size_t FindAtCharStart(std::string_view hay, std::string_view needle, const LeadByteTable* leads) {
  std::size_t at = hay.find(needle);
  if (leads == nullptr) return at;
  std::size_t start = 0;  // a character start, never past the match tested
  while (at != std::string_view::npos) {
    while (start < at) start += (*leads)[static_cast<unsigned char>(hay[start])] ? 2 : 1;
    if (start == at) return at;
    // at is the second byte of the character that starts at at - 1; the next
    // character starts at at + 1 == start.
    at = hay.find(needle, start);
  }
  return at;
}

bool IsUtf8(std::string_view text, bool cut) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The sequence's length, and the range of its second byte: narrower
    // after E0 and F0 (no overlong form), ED (no surrogate) and F4 (nothing
    // above U+10FFFF).
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;  // a continuation byte first, C0, C1 or F5-FF
    }
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k == n) return cut;  // the text ends inside this character
      const unsigned char b = s[i + k];
      if (b < lo || b > hi) return false;
      lo = 0x80, hi = 0xBF;
    }
    i += len;
  }
  return true;
}

std::size_t FindAtUtf8CharStart(std::string_view hay, std::string_view needle) {
  if (!needle.empty()) {
    const auto first = static_cast<unsigned char>(needle[0]);
    if (first >= 0x80 && first <= 0xBF) return std::string_view::npos;
  }
  return hay.find(needle);
}

}  // namespace orv
