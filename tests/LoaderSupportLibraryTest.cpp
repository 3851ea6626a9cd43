// The support library, opened through its loader alone and called through the table.
#include "LoadFacade.h"
#include "MyUtilHlpr.h"
#include "TestSupport.h"

#include <barrier>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace {

class SupportLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        // The facade's set would stay marked loaded once its support library is gone.
        UnloadLibraries();
        std::string err;
        // A failed ASSERT in SetUp skips the test body; TearDown still unbinds.
        ASSERT_TRUE(BindMyUtil(err, LibAVDir())) << err;
    }
    void TearDown() override { UnbindMyUtil(); }
};

// The table's my_vsnprintf and my_vsprintf take a va_list, so these variadic wrappers build one
// for each call and end it before they return.
int CallVsnprintf(char* Buf, size_t Size, const char* Fmt, ...) {
    va_list ap;
    va_start(ap, Fmt);
    int n = lav::my_vsnprintf(Buf, Size, Fmt, ap);
    va_end(ap);
    return n;
}

int CallVsprintf(char* Buf, const char* Fmt, ...) {
    va_list ap;
    va_start(ap, Fmt);
    int n = lav::my_vsprintf(Buf, Fmt, ap);
    va_end(ap);
    return n;
}

TEST_F(SupportLibrary, BindsAllThirteenEntriesFromTheFolder) {
    EXPECT_TRUE(MyUtilLoader().Bound());
    EXPECT_EQ(MyUtilLoader().FileName(), "libmyutil.so");
    for (void* p : {(void*)lav::my_vsprintf, (void*)lav::my_fprintf, (void*)lav::my_snprintf,
                    (void*)lav::my_fopen, (void*)lav::my_ftell, (void*)lav::my_fread, (void*)lav::my_fwrite,
                    (void*)lav::my_fseek, (void*)lav::my_fclose, (void*)lav::my_strtok, (void*)lav::my_strtol,
                    (void*)lav::my_strtod, (void*)lav::my_vsnprintf})
        EXPECT_NE(p, nullptr);
}

// Never more than the size, always terminated; the result is the length it wanted (glibc's rule).
TEST_F(SupportLibrary, SnprintfKeepsToTheBoundAndTerminates) {
    struct {
        size_t Size;
        const char* Text;
    } cases[] = {{255, "160:120:0:0"}, {8, "160:120"}, {1, ""}};
    for (const auto& c : cases) {
        char buf[300];
        memset(buf, '#', sizeof buf);
        // The result is always the full length, 11. Size 8 keeps 7 characters, "160:120", plus the
        // terminator, and size 1 keeps the terminator alone.
        EXPECT_EQ(lav::my_snprintf(buf, c.Size, "%d:%d:%d:%d", 160, 120, 0, 0), 11) << c.Size;
        EXPECT_STREQ(buf, c.Text) << c.Size;
        // The byte just past the allowed size must still hold the '#' fill.
        EXPECT_EQ(buf[c.Size], '#') << "wrote past the size " << c.Size;
    }
    char buf[16];
    memset(buf, '#', sizeof buf);
    // "[mpeg4 @ 0x10]" is 14 characters; size 6 keeps the first 5 and the terminator.
    EXPECT_EQ(CallVsnprintf(buf, 6, "[%s @ %p]", "mpeg4", (void*)0x10), 14);
    EXPECT_STREQ(buf, "[mpeg");
    EXPECT_EQ(buf[6], '#');
    char big[32];
    EXPECT_EQ(CallVsprintf(big, "%s=%.1f", "q", 2.5), 5);
    EXPECT_STREQ(big, "q=2.5");
}

// Two threads splitting their own texts step by step do not take each other's position.
TEST_F(SupportLibrary, StrtokKeepsOnePositionPerThread) {
    // Each thread calls arrive_and_wait four times (once after the first token, then once after
    // each of the three following calls), so the counts match and the two threads take turns at
    // each step instead of one blocking forever.
    std::barrier step(2);
    std::vector<std::string> got[2];
    auto worker = [&](int i, std::string text) {
        // strtok writes terminators into its input, so each thread splits a writable copy of its
        // own.
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        char* t = lav::my_strtok(buf.data(), " ");
        step.arrive_and_wait(); // both have started before either continues
        while (t) {
            got[i].push_back(t);
            t = lav::my_strtok(nullptr, " ");
            step.arrive_and_wait();
        }
    };
    std::thread a(worker, 0, "a1 a2 a3"), b(worker, 1, "b1 b2 b3");
    a.join();
    b.join();
    EXPECT_EQ(got[0], (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_EQ(got[1], (std::vector<std::string>{"b1", "b2", "b3"}));
}

TEST_F(SupportLibrary, StrtolTakesTheBaseFromThePrefixAndStrtodStopsBehindTheNumber) {
    struct {
        const char* Text;
        long Value;
        const char* Rest;
    } cases[] = {{"0x1F", 31, ""}, {"017", 15, ""}, {"42z", 42, "z"}, {"-8:x", -8, ":x"}, {"z", 0, "z"}};
    for (const auto& c : cases) {
        char* end = nullptr;
        EXPECT_EQ(lav::my_strtol(c.Text, &end, 0), c.Value) << c.Text;
        EXPECT_STREQ(end, c.Rest) << c.Text;
    }
    char* end = nullptr;
    EXPECT_DOUBLE_EQ(lav::my_strtod("2.5e3:rest", &end), 2500.0);
    EXPECT_STREQ(end, ":rest");
}

// The two-pass statistics round trip: write, then size by seeking to the end, back, read.
TEST_F(SupportLibrary, FileRoundTrip) {
    TTempDir dir;
    std::string name = dir.File("ffmpeg2pass-0.log");
    FILE* f = lav::my_fopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(lav::my_fprintf(f, "in:%d out:%d q:%.2f\n", 0, 0, 2.0), 18);
    EXPECT_EQ(lav::my_fwrite("end\n", 1, 4, f), 4u);
    EXPECT_EQ(lav::my_fclose(f), 0);

    f = lav::my_fopen(name.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // In glibc, 2 and 0 are the values of SEEK_END and SEEK_SET.
    EXPECT_EQ(lav::my_fseek(f, 0, 2), 0);
    long size = lav::my_ftell(f);
    // 18 bytes from fprintf plus 4 from fwrite make 22.
    EXPECT_EQ(size, 22);
    EXPECT_EQ(lav::my_fseek(f, 0, 0), 0);
    // The extra zero byte ends the text, so c_str compares exactly the bytes that were read.
    std::string buf(static_cast<size_t>(size) + 1, '\0');
    EXPECT_EQ(lav::my_fread(buf.data(), 1, static_cast<size_t>(size), f), static_cast<size_t>(size));
    EXPECT_STREQ(buf.c_str(), "in:0 out:0 q:2.00\nend\n");
    EXPECT_EQ(lav::my_fclose(f), 0);

    // Opening for writing fails when the folder on the path does not exist.
    EXPECT_EQ(lav::my_fopen(dir.File("no/such/folder.log").c_str(), "w"), nullptr);
}

} // namespace
