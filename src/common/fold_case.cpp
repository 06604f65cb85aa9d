#include "common/fold_case.h"

#include <algorithm>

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

}  // namespace orv
