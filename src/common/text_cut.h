// Cutting text by byte count without splitting a double-byte character.
//
// In a double-byte code page (949, 932, 936, 950) a character is one byte,
// or a lead byte followed by one more byte. A cut after a lead byte leaves
// it alone at the end of the text, and a reader of the code page then pairs
// it with the byte that follows in the line (the '|' of the next field, or
// the line feed), so the field and its neighbour read wrong. Every cut of a
// text by length goes through here and steps back to a character boundary.
// The lead-byte table comes from the caller (the host's, see
// platform::DoubleByteLeadBytes); with an all-false table, as in single-byte
// code pages and UTF-8, a cut stays where it was asked to be.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

// For each byte value: true when it starts a double-byte character.
using LeadByteTable = std::array<bool, 256>;

// The largest n <= max (and <= text.size()) such that the first n bytes of
// text end on a character boundary: a lead byte whose second byte would lie
// at n or beyond is left out. text must begin on a character boundary.
std::size_t CharBoundary(std::string_view text, std::size_t max, const LeadByteTable& leads);

// Shortens *text to at most max bytes, ending on a character boundary; a
// text of max bytes or fewer is left as it is.
void CutText(std::string* text, std::size_t max, const LeadByteTable& leads);

}  // namespace orv
