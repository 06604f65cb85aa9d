// Lenient number reading for fields of lines and files: the leading decimal
// number after blanks, with an optional sign; the rest of the text is
// ignored and a text without a number reads 0. No nan, inf or hex. Values
// out of range saturate.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv {

std::int32_t ParseInt32(std::string_view text);
std::int64_t ParseInt64(std::string_view text);
double ParseDouble(std::string_view text);

// part / total x 100; 0 when total is not above 0 (0, negative or not a
// number), so that no share is divided by nothing. The one body of every
// program's percentage.
double CalcPercent(double total, double part);

}  // namespace orv
