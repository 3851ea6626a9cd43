// Run-time library stand-ins: exceptions, formatting, number texts, rounding, files, dates, string lists.
#include "DateTime.h"
#include "Exceptions.h"
#include "StringList.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Sets the formatting settings' separator for one test and puts the old one back.
class TDecimalSeparatorFixture : public ::testing::Test {
  protected:
    // FSaved is initialised when the fixture is built, before the test body changes
    // DecimalSeparator, and TearDown restores it so later tests see the original separator.
    void TearDown() override { DecimalSeparator = FSaved; }
    char FSaved = DecimalSeparator;
};

using FormatUnderSeparator = TDecimalSeparatorFixture;
using StrToFloatTest = TDecimalSeparatorFixture;

// Pairs produced text with expected text so many cases can be checked in one loop.
struct TFormatCase {
    std::string Got, Want;
};

} // namespace

// line is captured one line ahead, so it equals the line where ZELK_ASSERT expands; the message
// gets the file and that line appended in parentheses, and a true condition throws nothing.
TEST(Exceptions, AssertRaisesWithFileAndLine) {
    int line = 0;
    try {
        line = __LINE__ + 1;
        ZELK_ASSERT(1 + 1 == 3, "Codec tag must be four characters");
        FAIL() << "no exception";
    } catch (const EAssertionFailed& E) {
        EXPECT_EQ(std::string(E.what()),
                  Format("Codec tag must be four characters (%s, line %d)", __FILE__, line));
        // Binding to Exception& checks that EAssertionFailed derives from it and that Message()
        // gives the same text as what().
        const Exception& base = E; // part of the family the set-up steps catch
        EXPECT_EQ(base.Message(), E.what());
    }
    EXPECT_NO_THROW(ZELK_ASSERT(true, "never"));
}

// With ',' only the f, e, g and Lf conversions swap their point; integers, strings, chars and a
// literal '.' in the format keep it. Widths and precisions from '*' still apply, a negative
// precision falls back to six digits, and outputs of 300 or more characters come back whole.
TEST_F(FormatUnderSeparator, OnlyFloatingPointConversionsTakeTheSeparator) {
    DecimalSeparator = ',';
    const std::string longText(300, 'x');
    const std::vector<TFormatCase> cases = {
        {Format("%lld Byte", 5368709120LL), "5368709120 Byte"},
        {Format("%" PRId64, INT64_MIN), "-9223372036854775808"},
        {Format("%.2f KB", 1.5), "1,50 KB"},
        {Format("%5.1f|", 3.14159), "  3,1|"},
        {Format("%e", 1234.5), "1,234500e+03"},
        {Format("%g", 0.5), "0,5"},
        {Format("%Lf", 1.5L), "1,500000"},
        // Texts and integers never change, nor does a '.' of the format itself.
        {Format("%s", "1.5"), "1.5"},
        {Format("%d.%d", 1, 2), "1.2"},
        {Format("%x %X %o %u", 255, 255, 8, 4000000000u), "ff FF 10 4000000000"},
        {Format("%zu|%ld|%hd", size_t(42), -5L, short(-3)), "42|-5|-3"},
        {Format("%c%c", 'o', 'k'), "ok"},
        {Format("100%%"), "100%"},
        {Format("%*d|%-*d|", 4, 7, 3, 8), "   7|8  |"},
        {Format("%.*f", 3, 1.0), "1,000"},
        {Format("%.*f", -1, 1.5), "1,500000"},
        {Format("[%s]", longText.c_str()), "[" + longText + "]"},
        {Format("%300d", 1).substr(295), "    1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Got, c.Want);
}

// With '.' the output matches plain printf, including a comma inside a %s argument.
TEST_F(FormatUnderSeparator, PointSeparatorLeavesPrintfText) {
    DecimalSeparator = '.';
    EXPECT_EQ(Format("%.2f MB|%s|%d", 1024.0, "a,b", -1), "1024.00 MB|a,b|-1");
}

// Leading spaces (not tabs), a sign, leading zeros and the '$' or 0x hex prefixes are accepted.
// Hex is read as a 32-bit pattern: $FFFFFFFF is -1, $80000000 is INT32_MIN, and -$FFFFFFFF negates
// -1 to 1.
TEST(StrToInt, RunTimeLibraryRules) {
    struct TCase {
        const char* Text;
        int32_t Want;
    };
    const TCase good[] = {
        {"0", 0},
        {"25", 25},
        {"$19", 25},
        {" 12", 12},
        {"   -7", -7},
        {"+8", 8},
        {"0x1F", 31},
        {"0X1f", 31},
        {"-$1", -1},
        {"-$FFFFFFFF", 1},
        {"$FFFFFFFF", -1},
        {"$7FFFFFFF", INT32_MAX},
        {"$80000000", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"007", 7},
    };
    for (const auto& c : good) EXPECT_EQ(StrToInt(c.Text), c.Want) << c.Text;

    // Decimal text outside int32, trailing or inner spaces, fractions, doubled signs and a sign
    // after the prefix are rejected; each error quotes the input exactly.
    const char* bad[] = {"",           " ",           "12a",        "12 ", "1 2", "-",    "+",   "$", "0x",
                         "2147483648", "-2147483649", "$100000000", "1.5", "--1", "0x-1", "\t1", "$G"};
    for (const char* t : bad) {
        try {
            StrToInt(t);
            ADD_FAILURE() << "accepted '" << t << "'";
        } catch (const EConvertError& E) {
            EXPECT_EQ(std::string(E.what()), Format("'%s' is not a valid integer value", t));
        }
    }
    // The default is used only on failure; "$10" parses as hex 16.
    EXPECT_EQ(StrToIntDef("12a", 7), 7);
    EXPECT_EQ(StrToIntDef("$10", 7), 16);
}

// At 64 bits hex is a 64-bit pattern, so $FFFFFFFFFFFFFFFF is -1 while $FFFFFFFF is 4294967295;
// seventeen hex digits or decimal above INT64_MAX raise, and TryStrToInt64 leaves its output
// unchanged on failure.
TEST(StrToInt, SixtyFourBitRange) {
    EXPECT_EQ(StrToInt64("5368709120"), 5368709120LL);
    EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
    EXPECT_EQ(StrToInt64("$FFFFFFFF"), 4294967295LL);
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
    EXPECT_THROW(StrToInt64("$10000000000000000"), EConvertError);
    int64_t v = 5;
    EXPECT_FALSE(TryStrToInt64("x", v));
    EXPECT_EQ(v, 5);
}

// Surrounding spaces and a missing digit on one side of the point are allowed, but an exponent
// needs digits. Underflow such as 1e-400 gives 0, while overflow such as 1e400 is rejected, as are
// inf, nan and hex.
TEST_F(StrToFloatTest, PointSeparator) {
    DecimalSeparator = '.';
    struct TCase {
        const char* Text;
        double Want;
    };
    const TCase good[] = {{"1.5", 1.5},     {" 2.25 ", 2.25},  {"-3", -3.0}, {"+0.5", 0.5},
                          {"1e3", 1000.0},  {"1.5E-2", 0.015}, {".5", 0.5},  {"5.", 5.0},
                          {"-.5e+1", -5.0}, {"1e-400", 0.0}};
    for (const auto& c : good) EXPECT_DOUBLE_EQ(StrToFloat(c.Text), c.Want) << c.Text;

    const char* bad[] = {"",    " ",   ".",   "1.2.3", "1,5",   "1.5x", "e5",   "1e",
                         "1e+", "inf", "nan", "0x10",  "1e400", "- 1",  "1e5.3"};
    for (const char* t : bad) {
        try {
            StrToFloat(t);
            ADD_FAILURE() << "accepted '" << t << "'";
        } catch (const EConvertError& E) {
            EXPECT_EQ(std::string(E.what()), Format("'%s' is not a valid floating point value", t));
        }
    }
}

// Under ',' a point is rejected, and TryStrToFloat keeps v on failure.
TEST_F(StrToFloatTest, CommaSeparator) {
    DecimalSeparator = ',';
    EXPECT_DOUBLE_EQ(StrToFloat("1,5"), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloat("2,5e1"), 25.0);
    EXPECT_THROW(StrToFloat("1.5"), EConvertError);
    EXPECT_THROW(StrToFloat("1,2,3"), EConvertError);
    double v = 9.0;
    EXPECT_FALSE(TryStrToFloat("1.5", v));
    EXPECT_EQ(v, 9.0);
}

// Ties go to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2); values beyond int32 and
// infinities clamp to the limits and NaN gives 0. 2147483647.4 rounds to INT32_MAX, and
// 2147483646.5 ties down to even 2147483646.
TEST(Rounding, TiesToEvenAndSaturation) {
    struct TCase {
        double X;
        int32_t Want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const TCase cases[] = {{2.5, 2},
                           {3.5, 4},
                           {-2.5, -2},
                           {-3.5, -4},
                           {0.5, 0},
                           {1.5, 2},
                           {2.4999, 2},
                           {-0.6, -1},
                           {1e300, INT32_MAX},
                           {-1e300, INT32_MIN},
                           {inf, INT32_MAX},
                           {-inf, INT32_MIN},
                           {nan, 0},
                           {2147483647.4, INT32_MAX},
                           {2147483646.5, 2147483646},
                           {-2147483648.4, INT32_MIN}};
    for (const auto& c : cases) {
        EXPECT_EQ(Round32(c.X), c.Want) << c.X;
        // RoundHalfEven is compared only on finite inputs under 1e9 in magnitude, where no
        // clamping is involved.
        if (std::isfinite(c.X) && std::fabs(c.X) < 1e9) {
            EXPECT_EQ(RoundHalfEven(c.X), c.Want) << c.X;
        }
    }
    // Round64 clamps the same way at 64 bits; the tie 6442450945.5 goes up to even 6442450946, and
    // -6442450944.5 goes to -6442450944.
    EXPECT_EQ(Round64(1e300), INT64_MAX);
    EXPECT_EQ(Round64(-1e300), INT64_MIN);
    EXPECT_EQ(Round64(nan), 0);
    EXPECT_EQ(Round64(6442450945.5), 6442450946LL);
    EXPECT_EQ(Round64(-6442450944.5), -6442450944LL);
    // Saturating conversion truncates like a cast inside the range.
    EXPECT_EQ(SaturateToInt32(2.9), 2);
    EXPECT_EQ(SaturateToInt32(-2.9), -2);
    EXPECT_EQ(SaturateToInt64(9.3e18), INT64_MAX);
}

// The folder part keeps its trailing '/', and a bare name gives an empty folder. The extension is
// taken only after the last '/', so the dot in "/v.d/in" does not count and ChangeFileExt appends;
// an existing trailing '/' is not doubled.
TEST(Paths, FolderNameAndExtension) {
    EXPECT_EQ(ExtractFilePath("/v/in.avi"), "/v/");
    EXPECT_EQ(ExtractFilePath("in.avi"), "");
    EXPECT_EQ(ExtractFileName("/v/in.avi"), "in.avi");
    EXPECT_EQ(ExtractFileExt("/v/in.avi"), ".avi");
    EXPECT_EQ(ExtractFileExt("/v.d/in"), "");
    EXPECT_EQ(ChangeFileExt("/v/in.avi", ".mp4"), "/v/in.mp4");
    EXPECT_EQ(ChangeFileExt("/v.d/in", ".mp4"), "/v.d/in.mp4");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/v"), "/v/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/v/"), "/v/");
}

// Links are followed, so link reports its target's 5 bytes. A sparse file reports its full 64-bit
// size, while missing files, an empty name, folders, FIFOs and character devices give -1.
TEST(Files, SizeOnlyOfRegularFiles) {
    TTempDir dir;
    WriteTextFile(dir.File("five"), "12345");
    WriteTextFile(dir.File("empty"), "");
    std::filesystem::create_directory(dir.File("folder"));
    std::filesystem::create_symlink(dir.File("five"), dir.File("link"));
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // A sparse file past 4 GiB reports its full 64-bit size.
    int fd = ::open(dir.File("big").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 5368709120LL), 0);
    ::close(fd);

    EXPECT_EQ(FileSizeByName(dir.File("five")), 5);
    EXPECT_EQ(FileSizeByName(dir.File("empty")), 0);
    EXPECT_EQ(FileSizeByName(dir.File("big")), 5368709120LL);
    EXPECT_EQ(FileSizeByName(dir.File("link")), 5);
    EXPECT_EQ(FileSizeByName(dir.File("missing")), -1);
    EXPECT_EQ(FileSizeByName(""), -1);
    EXPECT_EQ(FileSizeByName(dir.File("folder")), -1);
    EXPECT_EQ(FileSizeByName(dir.File("fifo")), -1);
    EXPECT_EQ(FileSizeByName("/dev/null"), -1);
}

// Only an existing regular file is removed and reports true; deleting the same name again reports
// false.
TEST(Files, DeleteRegularFileRefusesEverythingElse) {
    TTempDir dir;
    WriteTextFile(dir.File("target"), "");
    WriteTextFile(dir.File("plain"), "");
    std::filesystem::create_directory(dir.File("folder"));
    std::filesystem::create_symlink(dir.File("target"), dir.File("link"));
    std::filesystem::create_symlink(dir.File("gone"), dir.File("dangling"));
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);

    EXPECT_TRUE(DeleteRegularFile(dir.File("plain")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("plain")));
    EXPECT_FALSE(DeleteRegularFile(dir.File("plain")));
    EXPECT_FALSE(DeleteRegularFile(""));

    // Neither the link nor what it points at goes; nor an empty folder, nor a pipe.
    for (const char* name : {"link", "dangling", "folder", "fifo"}) {
        EXPECT_FALSE(DeleteRegularFile(dir.File(name))) << name;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.File(name)))) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(dir.File("target")));
}

// Day 0 is 1899-12-30 at midnight, and the fraction is the time of day. Values are rounded to
// whole milliseconds before splitting, so 59.9996 s becomes minute 1 and 86399.9996 s the next
// day. UnixDateDelta - 0.5 is noon of the day before, so the fraction counts forward from the
// start of the floored day.
TEST(DateTime, FormatsTheProbePattern) {
    struct TCase {
        double Value;
        const char* Want;
    };
    const double s = 1.0 / 86400.0;
    const TCase cases[] = {
        {0.0, "1899-12-30 00:00:00"},
        {UnixDateDelta, "1970-01-01 00:00:00"},
        {36526.5, "2000-01-01 12:00:00"},
        {39876.0 + (13 * 3600 + 45 * 60 + 7) * s, "2009-03-04 13:45:07"},
        // Whole milliseconds first: .9996 s carries into the next second, minute, day.
        {UnixDateDelta + 59.9996 * s, "1970-01-01 00:01:00"},
        {UnixDateDelta + 59.9994 * s, "1970-01-01 00:00:59"},
        {UnixDateDelta + 86399.9996 * s, "1970-01-02 00:00:00"},
        {UnixDateDelta - 0.5, "1969-12-31 12:00:00"},
        {MinDateTime, "0001-01-01 00:00:00"},
        {MaxDateTime + 0.5, "9999-12-31 12:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", c.Value), c.Want) << c.Value;
}

TEST(DateTime, ShortTokensAndLiterals) {
    // t is 2009-03-04 05:06:07.089. Single letters print without padding, yy gives the last two
    // digits, zzz the milliseconds, uppercase tokens act like lowercase, and other characters are
    // copied.
    const double t = 39876.0 + (5 * 3600 + 6 * 60 + 7.089) / 86400.0;
    EXPECT_EQ(FormatDateTime("d/m/yy h:n:s.zzz", t), "4/3/09 5:6:7.089");
    EXPECT_EQ(FormatDateTime("YYYY-MM-DD at HH", t), "2009-03-04 at 05");
}

// Outside MinDateTime through the end of MaxDateTime's day, and for NaN or huge magnitudes,
// FormatDateTime raises and TryFormatDateTime returns false with its output untouched.
TEST(DateTime, OutsideTheCalendarRaises) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double v : {1e300, -1e300, nan, MinDateTime - 1.0, MaxDateTime + 1.0, 1e14}) {
        EXPECT_THROW(FormatDateTime("yyyy-mm-dd hh:nn:ss", v), EConvertError) << v;
        std::string text = "kept";
        EXPECT_FALSE(TryFormatDateTime("yyyy-mm-dd hh:nn:ss", v, text)) << v;
        EXPECT_EQ(text, "kept");
    }
    // The last millisecond of the calendar is shown; the next one is not.
    const double ms = 1.0 / 86400000.0;
    std::string text;
    EXPECT_TRUE(TryFormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", MaxDateTime + 1.0 - ms, text));
    EXPECT_EQ(text, "9999-12-31 23:59:59.999");
    EXPECT_FALSE(TryFormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", MaxDateTime + 1.0, text));
}

// The bias is the minutes added to local time to reach UTC, from the standard offset only: CET
// -60, EST 300, India -330. Afterwards TZ is restored and tzset called so later tests see the
// original zone.
TEST(DateTime, TimeZoneBiasIgnoresDaylightSaving) {
    const char* saved = std::getenv("TZ");
    const std::string old = saved ? saved : "";
    struct TCase {
        const char* Zone;
        int Bias;
    };
    // POSIX rules, so no zone database is needed; both with summer time.
    for (const TCase& c : {TCase{"CET-1CEST,M3.5.0,M10.5.0/3", -60}, TCase{"EST5EDT,M3.2.0,M11.1.0", 300},
                           TCase{"IST-5:30", -330}, TCase{"UTC0", 0}}) {
        setenv("TZ", c.Zone, 1);
        EXPECT_EQ(TimeZoneBiasMinutes(), c.Bias) << c.Zone;
    }
    if (saved)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// SetText drops earlier lines and splits on CRLF, LF or CR; a final break adds no empty line, but
// "\n\r" is two breaks, giving one empty line. Text() ends every line with '\n'.
TEST(StringList, SetTextSplitsEveryLineBreak) {
    struct TCase {
        std::string Text;
        std::vector<std::string> Lines;
    };
    const TCase cases[] = {
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\n\r", {"a", ""}},
        {"x", {"x"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        TStringList l;
        l.Add("old");
        l.SetText(c.Text);
        EXPECT_EQ(l.Items(), c.Lines) << c.Text;
    }
    TStringList l;
    l.SetText("a\r\nb");
    EXPECT_EQ(l.Text(), "a\nb\n");
}

// A name ends at the first '=', so "a=b=c" has name a and value b=c; a line without '=' has an
// empty name and value, and a space name is kept as is. Values gives an empty value for an unknown
// name, and IndexOf matches whole lines case-sensitively.
TEST(StringList, NamesAndValues) {
    TStringList l;
    l.SetText("vcodec=mpeg4\r\nb=800k\r\nflag\r\na=b=c\r\n =x");
    ASSERT_EQ(l.Count(), 5);
    EXPECT_EQ(l.Names(0), "vcodec");
    EXPECT_EQ(l.ValueFromIndex(0), "mpeg4");
    EXPECT_EQ(l.Names(2), "");
    EXPECT_EQ(l.ValueFromIndex(2), "");
    EXPECT_EQ(l.Names(3), "a");
    EXPECT_EQ(l.ValueFromIndex(3), "b=c");
    EXPECT_EQ(l.Names(4), " ");
    EXPECT_EQ(l.Values("b"), "800k");
    EXPECT_EQ(l.Values("a"), "b=c");
    EXPECT_EQ(l.Values("missing"), "");
    EXPECT_EQ(l.IndexOf("flag"), 2);
    EXPECT_EQ(l.IndexOf("FLAG"), -1);
}
