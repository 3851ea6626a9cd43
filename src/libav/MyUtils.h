#pragma once
// Small routines shared by the engine, the probe and the component.
#include "DateTime.h"

#include <cstdint>
#include <string>

// The part of S before the first Delim (all of S when absent); with Remove, S keeps what follows.
// An empty Delim counts as absent.
std::string TakeToken(std::string& S, const std::string& Delim, bool Remove);
// Size of a regular file; -1 when missing or not a regular file.
int64_t GetFileSizeByName(const std::string& FileName);
std::string FormatByteSize(int64_t Size);
// Local offset from UTC in days, standard time only.
double LocalTimeZoneOffset();
TDateTime UnixTimeToLocalDateTime(int64_t Seconds);
std::string FormatDateTimeText(const std::string& Format, TDateTime DateTime);
