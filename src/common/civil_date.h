// Days of the proleptic Gregorian calendar, counted from 1970-01-01, and
// back. Pure arithmetic: no time zone, no OS call.
#pragma once

#include <cstdint>

namespace orv {

std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int* year, int* month, int* day);

}  // namespace orv
