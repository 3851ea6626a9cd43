/*
 * Implements run-time-library-style helpers. A printf-like formatter walks the format itself and
 * hands each directive to snprintf, so that floating-point output can use DecimalSeparator.
 * Integer and float parsers throw EConvertError on bad text, and there are case, trim and rounding
 * helpers plus thin path and file wrappers over stat, lstat, unlink and std::filesystem.
 * DecimalSeparator is one global read by both Format and TryStrToFloat, so text written by one
 * reads back through the other under the same setting. InitDecimalSeparatorFromSystem changes it
 * for both.
 */
#include "SysUtils.h"

#include "Exceptions.h"

#include <QLocale>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

char DecimalSeparator = '.';

void InitDecimalSeparatorFromSystem() {
    QString p = QLocale::system().decimalPoint();
    // A locale separator that is not a single ASCII character cannot be held in a char, so it
    // falls back to '.'.
    DecimalSeparator = (p.size() == 1 && p[0].unicode() < 128) ? static_cast<char>(p[0].unicode()) : '.';
}

void AssertFailed(const std::string& Msg, const char* File, int Line) {
    // The message reads "Msg (File, line N)" with the File and Line the caller passed.
    throw EAssertionFailed(Format("%s (%s, line %d)", Msg.c_str(), File, Line));
}

namespace {

// Formats one conversion directive with its argument; floats get the decimal separator.
void AppendOne(std::string& Out, const std::string& Directive, va_list& Args) {
    // Directive runs from '%' to the conversion letter, so its last character picks the va_arg
    // type. The characters in between hold flags, width, precision and length modifiers; lenmod
    // collects only the modifiers, e.g. "%-8lld" gives "ll".
    char conv = Directive.back();
    std::string lenmod;
    for (size_t i = 1; i + 1 < Directive.size(); ++i)
        if (std::strchr("hlLqjzt", Directive[i])) lenmod += Directive[i];
    std::vector<char> buf(64);
    auto put = [&](auto value) {
        for (;;) {
            // When snprintf reports more characters than fit, the buffer grows to exactly n+1 and
            // the call is repeated. A negative result appends nothing for this directive.
            int n = std::snprintf(buf.data(), buf.size(), Directive.c_str(), value);
            if (n < 0) return;
            if (static_cast<size_t>(n) < buf.size()) break;
            buf.resize(static_cast<size_t>(n) + 1);
        }
        Out += buf.data();
    };
    // Width or precision given as '*' take an int each first.
    int stars = static_cast<int>(std::count(Directive.begin(), Directive.end(), '*'));
    if (stars > 0) {
        // Rare in this program: put the numbers in place of the stars and format that.
        int w1 = va_arg(Args, int);
        int w2 = stars > 1 ? va_arg(Args, int) : 0;
        std::string directive = Directive;
        // Each call replaces the first star still left, so the width fills before the precision. A
        // negative width becomes "-N", which snprintf reads as the '-' flag.
        auto fill = [&directive](int v) {
            size_t p = directive.find('*');
            // A negative precision counts as none, as in printf.
            if (v < 0 && p > 0 && directive[p - 1] == '.')
                directive.erase(p - 1, 2);
            else
                directive.replace(p, 1, std::to_string(v));
        };
        fill(w1);
        if (stars > 1) fill(w2);
        // The rebuilt directive has no stars left, so the recursive call goes straight to the
        // switch.
        AppendOne(Out, directive, Args);
        return;
    }
    switch (conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    case 'c':
        // Values are read by their promoted type. 'c', 'h' and 'hh' arguments arrive as int, so
        // only the long and long long families need other reads.
        if (lenmod == "ll" || lenmod == "j" || lenmod == "q")
            put(va_arg(Args, long long));
        else if (lenmod == "l" || lenmod == "z" || lenmod == "t")
            put(va_arg(Args, long));
        else
            put(va_arg(Args, int));
        break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
        // Only the text this directive added is rewritten, so a '.' in literal format text or in a
        // %s argument stays a dot.
        size_t before = Out.size();
        if (lenmod == "L")
            put(va_arg(Args, long double));
        else
            put(va_arg(Args, double));
        if (DecimalSeparator != '.')
            std::replace(Out.begin() + static_cast<long>(before), Out.end(), '.', DecimalSeparator);
        break;
    }
    case 's':
        put(va_arg(Args, const char*));
        break;
    case 'p':
        put(va_arg(Args, void*));
        break;
    default:
        // An unknown conversion letter is copied as written and takes no argument.
        Out += Directive;
        break;
    }
}

} // namespace

std::string FormatV(const char* Fmt, va_list Args) {
    std::string out;
    va_list ap;
    // Arguments are read from a copy, so the caller's va_list is not advanced by this call.
    va_copy(ap, Args);
    for (const char* p = Fmt; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        // Flags, width, precision and length modifiers are skipped in printf's order, then the
        // conversion letter, so exactly one directive is handed to AppendOne.
        const char* start = p++;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (*p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '*')) ++p;
        if (*p == '.') {
            ++p;
            while (*p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '*')) ++p;
        }
        while (*p && std::strchr("hlLqjzt", *p)) ++p;
        // A directive cut off by the end of the format, such as a trailing "%5", is copied
        // literally and ends the loop.
        if (!*p) {
            out.append(start);
            break;
        }
        ++p;
        AppendOne(out, std::string(start, p), ap);
    }
    va_end(ap);
    return out;
}

std::string Format(const char* Fmt, ...) {
    va_list ap;
    va_start(ap, Fmt);
    std::string s = FormatV(Fmt, ap);
    va_end(ap);
    return s;
}

namespace {

// Integer text of 32 or 64 bits: decimal within the signed range, hexadecimal up to the full unsigned
// pattern (so "$FFFFFFFF" is -1 for 32 bits), as the run-time library reads it.
bool ParseInteger(const std::string& S, int Bits, int64_t& Value) {
    size_t i = 0, n = S.size();
    while (i < n && S[i] == ' ') ++i;
    bool neg = false;
    if (i < n && (S[i] == '+' || S[i] == '-')) neg = S[i++] == '-';
    unsigned base = 10;
    // '$', 'x' and "0x" all select hexadecimal, so "-$10" gives -16.
    if (i < n && (S[i] == '$' || S[i] == 'x' || S[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= n) return false;
    const uint64_t top = uint64_t(1) << (Bits - 1);
    // Decimal allows the signed range, with one more on the negative side; hexadecimal allows the
    // whole unsigned pattern. For 32 bits top is 2^31, giving decimal limits 2147483647 and
    // 2147483648 and a hex limit of 4294967295.
    const uint64_t limit = base == 16 ? top - 1 + top : (neg ? top : top - 1);
    uint64_t acc = 0;
    for (; i < n; ++i) {
        unsigned d;
        char c = S[i];
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // Tests acc*base+d <= limit without overflow. For "2147483648" at 32 bits, acc 214748364
        // and d 8 give (2147483647-8)/10 = 214748363 < acc, so the text is refused; with d 7 it
        // passes.
        if (acc > (limit - d) / base) return false;
        acc = acc * base + d;
    }
    // Negating in unsigned arithmetic lets -2^63 be formed without signed overflow.
    if (neg) acc = 0 - acc;
    // Two's complement of the low Bits bits (conversions are modular in C++20).
    Value = Bits == 32 ? static_cast<int32_t>(static_cast<uint32_t>(acc)) : static_cast<int64_t>(acc);
    return true;
}

} // namespace

bool TryStrToInt64(const std::string& S, int64_t& Value) {
    return ParseInteger(S, 64, Value);
}

int64_t StrToInt64(const std::string& S) {
    int64_t v;
    if (!ParseInteger(S, 64, v)) throw EConvertError(Format("'%s' is not a valid integer value", S.c_str()));
    return v;
}

int32_t StrToInt(const std::string& S) {
    int64_t v;
    if (!ParseInteger(S, 32, v)) throw EConvertError(Format("'%s' is not a valid integer value", S.c_str()));
    return static_cast<int32_t>(v);
}

int32_t StrToIntDef(const std::string& S, int32_t Default) {
    try {
        // Any text StrToInt refuses, including empty or out-of-range text, gives Default; other
        // exceptions pass through.
        return StrToInt(S);
    } catch (const EConvertError&) {
        return Default;
    }
}

bool TryStrToFloat(const std::string& S, double& Value) {
    // Trim drops every control character and blank around the number, unlike the integer parsers,
    // which skip only leading spaces.
    std::string t = Trim(S);
    if (t.empty()) return false;
    // Only digits, one separator, sign and exponent are accepted; then parse in the C locale.
    std::string c;
    bool seenSep = false, seenExp = false, digits = false;
    for (size_t i = 0; i < t.size(); ++i) {
        char ch = t[i];
        if (std::isdigit(static_cast<unsigned char>(ch))) {
            digits = true;
            c += ch;
        } else if (ch == DecimalSeparator && !seenSep && !seenExp) {
            seenSep = true;
            c += '.';
        } else if ((ch == 'e' || ch == 'E') && digits && !seenExp) {
            seenExp = true;
            c += 'e';
            if (i + 1 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-')) c += t[++i];
            if (i + 1 >= t.size()) return false;
        } else if ((ch == '+' || ch == '-') && i == 0) {
            c += ch;
        } else {
            return false;
        }
    }
    // Text with no digit at all, such as "-" or ".", is refused.
    if (!digits) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(c.c_str(), &end);
    // Too large is refused; too small to represent is the nearest value, 0 or subnormal.
    if (end == c.c_str() || *end != 0 || (errno == ERANGE && std::isinf(v))) return false;
    Value = v;
    return true;
}

double StrToFloat(const std::string& S) {
    double v;
    if (!TryStrToFloat(S, v))
        throw EConvertError(Format("'%s' is not a valid floating point value", S.c_str()));
    return v;
}

std::string IntToStr(int64_t Value) {
    return std::to_string(Value);
}

std::string UpperCase(const std::string& S) {
    std::string r = S;
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string LowerCase(const std::string& S) {
    std::string r = S;
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string Trim(const std::string& S) {
    size_t b = 0, e = S.size();
    while (b < e && static_cast<unsigned char>(S[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
    return S.substr(b, e - b);
}

bool SameText(const std::string& A, const std::string& B) {
    // Both sides are upper-cased byte by byte, so strings of different lengths never match.
    return UpperCase(A) == UpperCase(B);
}

double RoundHalfEven(double X) {
    // nearbyint follows the current rounding mode, which is to nearest with ties to even unless
    // changed: 2.5 gives 2 and 3.5 gives 4.
    return std::nearbyint(X);
}

int64_t SaturateToInt64(double X) {
    if (std::isnan(X)) return 0;
    // 9223372036854775807.0 rounds to 2^63 as a double, so this test catches every value that
    // would not fit, and the cast below only sees values in range.
    if (X >= 9223372036854775807.0) return INT64_MAX;
    if (X <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(X);
}

int32_t SaturateToInt32(double X) {
    if (std::isnan(X)) return 0;
    // Both int32 bounds are exact doubles, so 2147483647.5 saturates to INT32_MAX while
    // 2147483646.9 truncates to 2147483646.
    if (X >= 2147483647.0) return INT32_MAX;
    if (X <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(X);
}

int32_t Round32(double X) {
    return SaturateToInt32(std::nearbyint(X));
}
int64_t Round64(double X) {
    return SaturateToInt64(std::nearbyint(X));
}

bool FileExists(const std::string& Name) {
    struct stat st;
    // stat follows symbolic links, so a link to a file counts as a file and a dangling link as
    // missing.
    return !Name.empty() && ::stat(Name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Name) {
    struct stat st;
    return !Name.empty() && ::stat(Name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& Name) {
    std::error_code ec;
    // The error code is ignored: the result is whether a directory stands at Name afterwards, so
    // an already existing directory also returns true.
    std::filesystem::create_directories(Name, ec);
    return DirectoryExists(Name);
}

std::string ExtractFilePath(const std::string& Name) {
    size_t p = Name.rfind('/');
    return p == std::string::npos ? std::string() : Name.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& Name) {
    size_t p = Name.rfind('/');
    return p == std::string::npos ? Name : Name.substr(p + 1);
}

std::string ExtractFileExt(const std::string& Name) {
    // Searching for '.' and '/' together keeps a dot in a folder name from counting: "a.b/c" has
    // no extension, and "a/b.txt" gives ".txt".
    size_t p = Name.find_last_of("./");
    return (p == std::string::npos || Name[p] != '.') ? std::string() : Name.substr(p);
}

std::string ChangeFileExt(const std::string& Name, const std::string& Ext) {
    size_t p = Name.find_last_of("./");
    // Without an extension Ext is appended, so ChangeFileExt("a/b", ".x") gives "a/b.x".
    if (p == std::string::npos || Name[p] != '.') return Name + Ext;
    return Name.substr(0, p) + Ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& Dir) {
    return (!Dir.empty() && Dir.back() == '/') ? Dir : Dir + "/";
}

int64_t FileSizeByName(const std::string& Name) {
    struct stat st;
    if (Name.empty() || ::stat(Name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool DeleteRegularFile(const std::string& Name) {
    struct stat st;
    // lstat does not follow links, so a symbolic link is refused rather than unlinked, even when
    // it points to a regular file.
    if (Name.empty() || ::lstat(Name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(Name.c_str()) == 0;
}
