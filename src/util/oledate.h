#pragma once

#include <ctime>

// OLE automation dates: days since 30 December 1899, local time, as a double.
namespace mailstow::oledate {

double FromTime(std::time_t t);
// The local calendar time of t, on every platform.
std::tm LocalTime(std::time_t t);
std::time_t ToTime(double oleDate);
double Now();
// The whole calendar day of a date (its integer part, towards minus infinity).
long Day(double oleDate);

} // namespace mailstow::oledate
