#pragma once
// TDateTime: days since 1899-12-30 as a double, the fraction being the time of day.
#include <string>

using TDateTime = double;
constexpr double UnixDateDelta = 25569.0;
// 0001-01-01 and 9999-12-31, the range the run-time library's calendar covers.
constexpr double MinDateTime = -693593.0;
constexpr double MaxDateTime = 2958465.0;

// Minutes west of UTC in standard time (the daylight bias is never applied).
int TimeZoneBiasMinutes();
TDateTime Now();
// Supports the tokens yyyy, yy, mm, m, dd, d, hh, h, nn, n, ss, s, zzz; other text is copied.
// Rounds to whole milliseconds first; a value outside years 1 to 9999 raises EConvertError.
std::string FormatDateTime(const std::string& Format, TDateTime DateTime);
// The same without raising: false, and Text untouched, for a value outside years 1 to 9999.
bool TryFormatDateTime(const std::string& Format, TDateTime DateTime, std::string& Text);
