/*
 * Reads the local clock and time zone, and formats TDateTime values with a small token formatter.
 * A value is first rounded to whole milliseconds and shifted to Unix time. gmtime_r then splits it
 * into calendar fields, and the format string is walked one token run at a time.
 */
#include "DateTime.h"

#include "Exceptions.h"
#include "SysUtils.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/time.h>
#include <utility>

int TimeZoneBiasMinutes() {
    tzset();
    // POSIX timezone holds seconds west of UTC in standard time, so UTC+1 holds -3600 and this
    // returns -60.
    return static_cast<int>(timezone / 60);
}

TDateTime Now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm lt;
    time_t t = tv.tv_sec;
    localtime_r(&t, &lt);
    // tm_gmtoff includes daylight saving, unlike TimeZoneBiasMinutes, so Now gives the wall-clock
    // time.
    return (static_cast<double>(t) + static_cast<double>(lt.tm_gmtoff)) / 86400.0 + UnixDateDelta +
           tv.tv_usec / 86400e6;
}

std::string FormatDateTime(const std::string& Format, TDateTime DateTime) {
    std::string text;
    if (!TryFormatDateTime(Format, DateTime, text))
        throw EConvertError(::Format("'%g' is not a valid date and time", DateTime));
    return text;
}

bool TryFormatDateTime(const std::string& Format, TDateTime DateTime, std::string& Text) {
    // Whole milliseconds first, as the run-time library splits a date-time.
    double ms = std::nearbyint((DateTime - UnixDateDelta) * 86400000.0);
    // Years 1 to 9999 only: beyond them the calendar split overflows.
    constexpr double MinMs = (MinDateTime - UnixDateDelta) * 86400000.0;
    constexpr double MaxMs = (MaxDateTime + 1.0 - UnixDateDelta) * 86400000.0;
    if (!(ms >= MinMs && ms < MaxMs)) return false;
    // Flooring keeps times before 1970 right: ms = -1 gives secs = -1 and msec = 999.
    double secs = std::floor(ms / 1000.0);
    int msec = static_cast<int>(ms - secs * 1000.0);
    time_t t = static_cast<time_t>(secs);
    struct tm tm {};
    // The value already carries its local offset, so it is split with no zone shift.
    gmtime_r(&t, &tm);
    std::string out;
    const std::string& f = Format;
    auto num = [&](int v, int width) {
        char b[16];
        std::snprintf(b, sizeof b, "%0*d", width, v);
        out += b;
    };
    // Each pass consumes either one run of a token letter, counted over both cases, or one literal
    // character.
    for (size_t i = 0; i < f.size();) {
        auto run = [&](char c) {
            size_t j = i;
            while (j < f.size() && (f[j] == c || f[j] == c - 32)) ++j;
            return j - i;
        };
        char c = f[i];
        char lc = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        // Letters that are not tokens get n = 0 and fall to the default branch, which copies them.
        size_t n = (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 'n' || lc == 's' || lc == 'z')
                       ? run(lc)
                       : 0;
        switch (n ? lc : 0) {
        case 'y':
            // A run of one y still prints two digits.
            if (n >= 3)
                num(tm.tm_year + 1900, 4);
            else
                num((tm.tm_year + 1900) % 100, 2);
            break;
        case 'm':
            // Longer runs are consumed whole, so mmm prints the month as mm does; minutes use n,
            // not m.
            num(tm.tm_mon + 1, n >= 2 ? 2 : 1);
            break;
        case 'd':
            num(tm.tm_mday, n >= 2 ? 2 : 1);
            break;
        case 'h':
            num(tm.tm_hour, n >= 2 ? 2 : 1);
            break;
        case 'n':
            num(tm.tm_min, n >= 2 ? 2 : 1);
            break;
        case 's':
            num(tm.tm_sec, n >= 2 ? 2 : 1);
            break;
        case 'z':
            // Only a run of three or more pads to three digits; z or zz prints the milliseconds
            // unpadded.
            num(msec, n >= 3 ? 3 : 1);
            break;
        default:
            out += c;
            n = 1;
        }
        i += n;
    }
    // Text is assigned only here, so a false return leaves it unchanged.
    Text = std::move(out);
    return true;
}
