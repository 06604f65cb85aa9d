// Folding case for comparisons that ignore it: the log-file poller's
// keywords and excluded words, the event poller's keywords and its
// comparison of a rule's source name with a record's source.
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

}  // namespace orv
