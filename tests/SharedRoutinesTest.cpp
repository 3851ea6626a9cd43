// The small shared routines: tokens, sizes, date-times, rationals, clip, packet release and the owners
// of library memory.
#include "AVCodecHlpr.h"
#include "AVUtilHlpr.h"
#include "LibFree.h"
#include "MediaInline.h"
#include "MyUtils.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <unistd.h>

namespace {

class SharedRoutines : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(LoadMediaLibraries()); }
};

TEST_F(SharedRoutines, TakeToken) {
    struct {
        const char *S, *Delim;
        bool Remove;
        const char *Token, *Rest;
    } cases[] = {
        {"a=b=c", "=", true, "a", "b=c"},
        {"a=b=c", "-", true, "a=b=c", ""},
        {"a=b=c", "=", false, "a", "a=b=c"},
        {"a=b=c", "-", false, "a=b=c", "a=b=c"},
        {"a::b::c", "::", true, "a", "b::c"}, // a delimiter of several characters goes whole
        {"=x", "=", true, "", "x"},
        {"aXb", "x", true, "aXb", ""}, // case-sensitive
        {"", "=", true, "", ""},
        // An empty delimiter counts as absent, so a caller's loop always ends.
        {"a=b", "", true, "a=b", ""},
        {"a=b", "", false, "a=b", "a=b"},
    };
    for (const auto& c : cases) {
        std::string s = c.S;
        EXPECT_EQ(TakeToken(s, c.Delim, c.Remove), c.Token) << c.S << " at '" << c.Delim << "'";
        EXPECT_EQ(s, c.Rest) << c.S << " at '" << c.Delim << "'";
    }
}

TEST_F(SharedRoutines, FormatByteSize) {
    struct {
        int64_t Size;
        const char *Point, *Comma;
    } cases[] = {
        {-1, "-1 Byte", "-1 Byte"},        {0, "0 Byte", "0 Byte"},
        {1024, "1024 Byte", "1024 Byte"},  {1025, "1.00 KB", "1,00 KB"},
        {1536, "1.50 KB", "1,50 KB"},      {1048576, "1024.00 KB", "1024,00 KB"},
        {1048577, "1.00 MB", "1,00 MB"},   {1073741824, "1024.00 MB", "1024,00 MB"},
        {5LL << 30, "5.00 GB", "5,00 GB"}, {int64_t(3) << 40, "3072.00 GB", "3072,00 GB"},
    };
    char saved = DecimalSeparator;
    for (const auto& c : cases) {
        DecimalSeparator = '.';
        EXPECT_EQ(FormatByteSize(c.Size), c.Point);
        DecimalSeparator = ',';
        EXPECT_EQ(FormatByteSize(c.Size), c.Comma);
    }
    DecimalSeparator = saved;
}

// -1 for everything but a regular file: the engine deletes an empty output only on this answer.
TEST_F(SharedRoutines, GetFileSizeByName) {
    TTempDir dir;
    std::string big = dir.File("big.bin");
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (int64_t(1) << 32) + 1), 0); // sparse: no disk space used
    close(fd);
    WriteTextFile(dir.File("empty"), "");
    WriteTextFile(dir.File("three"), "abc");
    symlink(big.c_str(), dir.File("link").c_str());

    EXPECT_EQ(GetFileSizeByName(big), (int64_t(1) << 32) + 1);
    EXPECT_EQ(GetFileSizeByName(dir.File("empty")), 0);
    EXPECT_EQ(GetFileSizeByName(dir.File("three")), 3);
    EXPECT_EQ(GetFileSizeByName(dir.File("link")), (int64_t(1) << 32) + 1);
    EXPECT_EQ(GetFileSizeByName(dir.File("missing")), -1);
    EXPECT_EQ(GetFileSizeByName("/dev/null"), -1);
    EXPECT_EQ(GetFileSizeByName(dir.Path()), -1);
    EXPECT_EQ(GetFileSizeByName(""), -1);

    // Through a linked folder, ".." leads where the link leads, whatever the text says.
    std::filesystem::create_directories(dir.File("disk/videos"));
    std::filesystem::create_directory_symlink(dir.File("disk/videos"), dir.File("videos"));
    WriteTextFile(dir.File("disk/four"), "abcd");
    EXPECT_EQ(GetFileSizeByName(dir.File("videos/../four")), 4);
    EXPECT_EQ(GetFileSizeByName(dir.File("videos/../three")), -1);

    // A relative name is taken from the current folder.
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    EXPECT_EQ(GetFileSizeByName("three"), 3);
    std::filesystem::current_path(cwd);
}

// The standard-time offset only: summer dates get the same offset.
TEST_F(SharedRoutines, LocalTimeZoneOffsetAndUnixTime) {
    const int64_t summer = 1625097600; // 2021-07-01 00:00:00 UTC
    struct {
        const char* Zone;
        double Hours;
        const char* SummerText;
    } cases[] = {
        {"Europe/Berlin", 1, "2021-07-01 01:00:00"},
        {"America/New_York", -5, "2021-06-30 19:00:00"},
        {"Asia/Kolkata", 5.5, "2021-07-01 05:30:00"},
        {"UTC", 0, "2021-07-01 00:00:00"},
    };
    for (const auto& c : cases) {
        setenv("TZ", c.Zone, 1);
        tzset();
        EXPECT_DOUBLE_EQ(LocalTimeZoneOffset(), c.Hours / 24) << c.Zone;
        EXPECT_DOUBLE_EQ(UnixTimeToLocalDateTime(0), 25569 + c.Hours / 24) << c.Zone;
        EXPECT_DOUBLE_EQ(UnixTimeToLocalDateTime(summer), summer / 86400.0 + 25569 + c.Hours / 24) << c.Zone;
        EXPECT_EQ(FormatDateTimeText("yyyy-mm-dd hh:nn:ss", UnixTimeToLocalDateTime(summer)), c.SummerText)
            << c.Zone;
    }
}

TEST_F(SharedRoutines, CompareRational) {
    struct {
        AVRational A, B;
        int Sign;
    } cases[] = {
        {{30000, 1001}, {2997, 100}, 1}, {{50000, 1}, {1, 50000}, 1}, // products beyond 32 bits
        {{1, 50000}, {50000, 1}, -1},    {{2, 4}, {1, 2}, 0},
        {{-1, 2}, {1, 3}, -1},           {{2147483647, 1}, {-2147483647, 1}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareRational(c.A, c.B), c.Sign)
            << c.A.num << "/" << c.A.den << " vs " << c.B.num << "/" << c.B.den;
}

TEST_F(SharedRoutines, RationalToDouble) {
    EXPECT_DOUBLE_EQ(RationalToDouble({30000, 1001}), 30000.0 / 1001.0);
    EXPECT_DOUBLE_EQ(RationalToDouble({-3, 4}), -0.75);
    // A zero denominator is left to floating point.
    EXPECT_TRUE(std::isinf(RationalToDouble({1, 0})));
    EXPECT_TRUE(std::isnan(RationalToDouble({0, 0})));
}

TEST_F(SharedRoutines, SubRational) {
    struct {
        AVRational A, B, R;
    } cases[] = {
        {{30000, 1001}, {25, 1}, {4975, 1001}},
        {{1, 3}, {1, 6}, {1, 6}},
        {{1, 2}, {1, 2}, {0, 1}},
        {{25, 1}, {30000, 1001}, {-4975, 1001}},
    };
    for (const auto& c : cases) {
        AVRational r{99, 99};
        SubRational(c.A, c.B, r);
        EXPECT_EQ(r.num, c.R.num) << c.A.num << "/" << c.A.den << " - " << c.B.num << "/" << c.B.den;
        EXPECT_EQ(r.den, c.R.den) << c.A.num << "/" << c.A.den << " - " << c.B.num << "/" << c.B.den;
    }
}

// Values the shift or a 64-bit numerator cannot hold (4e18 reaches the clamped exponent) answer as
// the library's own conversion does, without undefined behaviour.
TEST_F(SharedRoutines, DoubleToRational) {
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        double D;
        AVRational R;
    } cases[] = {
        {1.7777777777, {16, 9}}, {0, {0, 1}},      {4.0 / 3.0, {4, 3}},
        {-4.0 / 3.0, {-4, 3}},   {2.35, {47, 20}}, {1000, {255, 1}},
        {4e18, {255, 1}},        {1e30, {1, 0}},   {-1e30, {-1, 0}},
        {std::nan(""), {0, 0}},  {inf, {1, 0}},    {-inf, {-1, 0}},
    };
    for (const auto& c : cases) {
        AVRational r{99, 99};
        DoubleToRational(255, r, c.D);
        EXPECT_EQ(r.num, c.R.num) << c.D;
        EXPECT_EQ(r.den, c.R.den) << c.D;
    }
}

TEST_F(SharedRoutines, ClipInt) {
    struct {
        int A, Min, Max, R;
    } cases[] = {{5, 10, 1, 10}, {5, 1, 10, 5}, {-3, 0, 10, 0}, {11, 0, 10, 10}, {10, 0, 10, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(ClipInt(c.A, c.Min, c.Max), c.R) << c.A << " in " << c.Min << ".." << c.Max;
}

// Time sums stay within +-INT64_MAX (the sanitizer build aborts on a wrapped one) and never give the
// no-time-stamp value.
TEST_F(SharedRoutines, TimeArithmeticIsHeldAtTheBounds) {
    constexpr int64_t Max = INT64_MAX;
    struct {
        int64_t A, B, Sum, Difference;
    } cases[] = {{1, 2, 3, -1},
                 {Max, 1, Max, Max - 1},
                 {Max, -1, Max - 1, Max},
                 {-Max, 1, -Max + 1, -Max},
                 {-Max, -1, -Max, -Max + 1},
                 {-Max, Max, 0, -Max},
                 {Max, Max, Max, 0},
                 {-Max, -Max, -Max, 0},
                 {-Max + 1, -2, -Max, -Max + 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(AddTimes(c.A, c.B), c.Sum) << c.A << " + " << c.B;
        EXPECT_EQ(SubtractTimes(c.A, c.B), c.Difference) << c.A << " - " << c.B;
    }
    constexpr AVRational Us{1, 1000000}, Ns{1, 1000000000}, Mpeg{1, 90000};
    EXPECT_EQ(RescaleTime(3000000, Us, Mpeg), 270000);
    EXPECT_EQ(RescaleTime(-3000000, Us, Mpeg), -270000);
    EXPECT_EQ(RescaleTime(Max / 10, Us, Ns), Max);
    EXPECT_EQ(RescaleTime(-Max / 10, Us, Ns), -Max);
    EXPECT_EQ(RescaleTime(Max, Ns, Us), Max / 1000 + 1);
}

// The release drops the payload reference (the sanitizer build sees a leak or a bad free) and
// leaves a payload the packet does not own alone.
TEST_F(SharedRoutines, FreePacket) {
    FreePacket(nullptr);

    AVPacket* owned = lav::av_packet_alloc();
    ASSERT_NE(owned, nullptr);
    ASSERT_EQ(lav::av_new_packet(owned, 64), 0);
    FreePacket(owned);
    EXPECT_EQ(owned->buf, nullptr);
    EXPECT_EQ(owned->data, nullptr);
    lav::av_packet_free(&owned);

    uint8_t payload[4] = {1, 2, 3, 4};
    AVPacket* borrowed = lav::av_packet_alloc();
    ASSERT_NE(borrowed, nullptr);
    borrowed->data = payload;
    borrowed->size = 4;
    FreePacket(borrowed);
    EXPECT_EQ(payload[3], 4);
    lav::av_packet_free(&borrowed);
}

// A block assigned to its owner is taken over and the one it replaces freed, once (the sanitizer build
// sees a leak or a double free); the owner reads as what it holds, and a move hands it on.
TEST_F(SharedRoutines, LibraryBlocksTakeOverWhatIsAssigned) {
    TLibText text;
    EXPECT_EQ(text, nullptr);
    text = lav::av_strdup("mpeg4");
    EXPECT_STREQ(text, "mpeg4");
    text = lav::av_strdup("mp2");
    EXPECT_STREQ(text, "mp2");
    text = nullptr;
    EXPECT_EQ(text.get(), nullptr);

    auto* block = static_cast<uint16_t*>(lav::av_malloc(64 * sizeof(uint16_t)));
    ASSERT_NE(block, nullptr);
    for (uint16_t i = 0; i < 64; ++i) block[i] = i;
    TLibBlock<uint16_t> matrix;
    matrix = block;
    EXPECT_EQ(matrix.get(), block);
    EXPECT_EQ(matrix[63], 63);
    TLibBlock<uint16_t> moved = std::move(matrix);
    EXPECT_EQ(matrix.get(), nullptr);
    EXPECT_EQ(moved.get(), block);
}

} // namespace
