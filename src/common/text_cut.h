// Cutting text by byte count without splitting a character.
//
// In a double-byte code page (949, 932, 936, 950) a character is one byte,
// or a lead byte followed by one more byte. A cut after a lead byte leaves
// it alone at the end of the text, and a reader of the code page then pairs
// it with the byte that follows in the line (the '|' of the next field, or
// the line feed), so the field and its neighbour read wrong. In UTF-8 a
// character is one to four bytes; a cut inside one leaves a partial
// sequence that a reader shows as a replacement character or refuses. Every
// cut of a text by length goes through here and steps back to a character
// boundary. The table comes from the caller (the host's, see
// platform::DoubleByteLeadBytes and platform::CodePageIsUtf8); with an
// all-false table that is not marked UTF-8, as in single-byte code pages, a
// cut stays where it was asked to be.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

// How the code page of a text groups its bytes into characters, as far as
// byte-wise handling needs it.
struct LeadByteTable {
  // For each byte value: true when it starts a double-byte character.
  std::array<bool, 256> lead{};
  // The code page is UTF-8 (its lead bytes are then all false: every byte
  // of a multi-byte character is 0x80 or above, so none is taken for
  // ASCII, but a cut must not end inside a character).
  bool utf8 = false;

  bool operator[](std::size_t byte) const { return lead[byte]; }
  bool& operator[](std::size_t byte) { return lead[byte]; }
  auto begin() const { return lead.begin(); }
  auto end() const { return lead.end(); }
};

// The largest n <= max (and <= text.size()) such that the first n bytes of
// text end on a character boundary: a lead byte whose second byte would lie
// at n or beyond is left out, and in UTF-8 so is a character of which not
// every byte lies before n. text must begin on a character boundary.
std::size_t CharBoundary(std::string_view text, std::size_t max, const LeadByteTable& leads);

// Shortens *text to at most max bytes, ending on a character boundary; a
// text of max bytes or fewer is left as it is.
void CutText(std::string* text, std::size_t max, const LeadByteTable& leads);

}  // namespace orv
