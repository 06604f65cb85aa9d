// Folding case for comparisons that ignore it: the log-file poller's
// keywords and excluded words, the event poller's keywords and its
// comparison of a rule's source name with a record's source; and the search
// of a keyword or an excluded word in a text, by whole characters.
//
// Only single-byte ASCII letters fold. In a double-byte code page (949,
// 932, 936, 950) the byte after a lead byte is the second half of a
// character and may look like a letter ('A'..'Z'); it is copied unchanged,
// so that a text never matches a different character and a folded text
// shown to the user still holds the characters it was given. The lead-byte
// table is the host's (platform::DoubleByteLeadBytes, carried by the
// agent's context); null or all false for single-byte code pages and UTF-8,
// where every ASCII letter folds.
#pragma once

#include <string>
#include <string_view>

#include "common/text_cut.h"

namespace orv {

// The table to fold by: null when table has no lead byte (single-byte
// code pages, UTF-8), where every ASCII letter folds and no byte needs
// looking up; else table itself.
const LeadByteTable* FoldingLeads(const LeadByteTable& table);

// Lower-cases the single-byte letters of text into *out (resized to fit).
void FoldCase(std::string_view text, const LeadByteTable* leads, std::string* out);

// The folded copy of text.
std::string Folded(std::string_view text, const LeadByteTable* leads);

// True when a and b fold to the same text.
bool SameFolded(std::string_view a, std::string_view b, const LeadByteTable* leads);

// The offset of the first occurrence of needle in hay that starts on a
// character boundary of hay (hay begins on one); npos when none. In a
// double-byte code page a byte match that starts on the second byte of a
// character (one-character needle B0 A1 in the text C7 B0 | A1 A1) is no
// occurrence, and the search goes on past it. Characters are counted from
// the start of hay once, forward, only as far as the byte matches found
// (so a text with many false matches costs no more than one walk over it);
// a lead byte last in hay ends it, and nothing past hay is read. leads as
// FoldingLeads gives it: null (single-byte code pages, UTF-8, where no
// character's bytes can be found across two others) is a plain byte search.
// Folding keeps every lead byte (all are above the ASCII range), so hay may
// be a folded text.
std::size_t FindAtCharStart(std::string_view hay, std::string_view needle, const LeadByteTable* leads);

// True when text is UTF-8 as RFC 3629 has it (no overlong form, no
// surrogate, nothing above U+10FFFF). With cut, text is the head of a
// longer text cut at a byte count: its last character may lack its final
// bytes, as long as those it has begin a valid sequence. Text of ASCII
// bytes only is UTF-8, and is checked eight bytes at a time.
bool IsUtf8(std::string_view text, bool cut);

// FindAtCharStart for a hay that is UTF-8 (IsUtf8, cut or not): every byte
// below 0x80 is a character of its own and each multi-byte sequence one
// character. Every byte of a UTF-8 text but a continuation byte
// (0x80-0xBF) starts a character, so a needle that begins with one is never
// found and any other is found where a plain byte search finds it; no
// character walk is needed. Folding keeps every byte above 0x7F, so hay may
// be a folded text.
std::size_t FindAtUtf8CharStart(std::string_view hay, std::string_view needle);

}  // namespace orv
