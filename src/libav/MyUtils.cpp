/*
 * Small string, file-size and date helpers. The date helpers turn Unix seconds into local
 * TDateTime values using only the standard-time bias.
 */
#include "MyUtils.h"

#include "SysUtils.h"

std::string TakeToken(std::string& S, const std::string& Delim, bool Remove) {
    size_t p = Delim.empty() ? std::string::npos : S.find(Delim);
    // With S = "a,b" and Delim ",", the result is "a" and S keeps "b". With no comma, the whole
    // text comes back, and Remove then empties S.
    if (p == std::string::npos) {
        std::string all = S;
        if (Remove) S.clear();
        return all;
    }
    std::string head = S.substr(0, p);
    if (Remove) S = S.substr(p + Delim.size());
    return head;
}

int64_t GetFileSizeByName(const std::string& FileName) {
    // The name as the system resolves it: a linked folder followed by ".." leads elsewhere than the
    // text without both.
    return FileSizeByName(FileName);
}

std::string FormatByteSize(int64_t Size) {
    // The thresholds are strict: exactly 1024 prints "1024 Byte", while 1536 prints "1.50 KB".
    if (Size > 1073741824) return Format("%.2f GB", static_cast<double>(Size) / 1073741824.0);
    if (Size > 1048576) return Format("%.2f MB", static_cast<double>(Size) / 1048576.0);
    if (Size > 1024) return Format("%.2f KB", static_cast<double>(Size) / 1024.0);
    return Format("%lld Byte", static_cast<long long>(Size));
}

double LocalTimeZoneOffset() {
    // The bias is in minutes west, so one hour east of UTC gives -60 and an offset of 60/1440
    // days.
    return -static_cast<double>(TimeZoneBiasMinutes()) / 1440.0;
}

TDateTime UnixTimeToLocalDateTime(int64_t Seconds) {
    // A value of 0 seconds gives UnixDateDelta plus the local offset.
    return static_cast<double>(Seconds) / 86400.0 + UnixDateDelta + LocalTimeZoneOffset();
}

std::string FormatDateTimeText(const std::string& Format, TDateTime DateTime) {
    return FormatDateTime(Format, DateTime);
}
