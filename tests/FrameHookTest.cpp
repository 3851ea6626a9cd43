// The frame-hook plug-in host: loading, the "Configure" rules, result codes and messages,
// the order of instances and their release.
#include "AVUtilHlpr.h"
#include "FrameHook.h"
#include "FrameHookTestSupport.h"
#include "TestSupport.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Counts the entries by following Next until a null pointer, so a null chain gives 0.
int ChainLength(const TFrameHookEntry* Chain) {
    int n = 0;
    for (; Chain; Chain = Chain->Next) ++n;
    return n;
}

// Each test starts from loaded media libraries, a captured library log and empty plug-in traces;
// TearDown releases whatever chain the test left, which also covers tests that already emptied it.
class FrameHookHost : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadMediaLibraries());
        CaptureLibraryLog();
        ResetPluginTraces();
    }
    void TearDown() override { FrameHookRelease(Chain); }
    TFrameHookEntry* Chain = nullptr;
};

// One FrameHookAdd scenario, run against a chain that already holds one instance.
struct AddCase {
    const char* Name;
    const char* Plugin;             // file in the vhook folder
    std::vector<std::string> Words; // after the library path
    // Expected return of FrameHookAdd: in these cases 0 for success, -1 when the library can't be
    // opened, -2 for a missing entry point and -22 when Configure refuses.
    int Result;
    const char* Message; // error line after the path's place holder; "" for none
    const char* Trace;   // the plug-in's record, "%s" standing for the path
};

// Replaces each "%s" in Pattern with Path and copies every other character; with Path "/v/x.so",
// "Configure(1,%s) " becomes "Configure(1,/v/x.so) ". The extra ++i skips the 's' of the pair.
std::string Expand(const std::string& Pattern, const std::string& Path) {
    std::string out;
    for (size_t i = 0; i < Pattern.size(); ++i) {
        if (Pattern.compare(i, 2, "%s") == 0) {
            out += Path;
            ++i;
        } else {
            out += Pattern[i];
        }
    }
    return out;
}

// Lets gtest show a failing case by its Name.
void PrintTo(const AddCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class FrameHookAddRules : public FrameHookHost, public ::testing::WithParamInterface<AddCase> {};

// On success the chain grows to 2 entries; on any failure it must still hold only the first
// instance.
TEST_P(FrameHookAddRules, ResultMessageAndConfigureCalls) {
    const AddCase& c = GetParam();
    // An instance already there shows that a failure leaves the chain as it was.
    THookArgs first({PluginPath("noconfigure")});
    ASSERT_EQ(FrameHookAdd(Chain, first.Argc(), first.Argv()), 0);

    const std::string path = PluginPath(c.Plugin);
    std::vector<std::string> words{path};
    words.insert(words.end(), c.Words.begin(), c.Words.end());
    THookArgs args(words);
    // Cleared after the first add so that only error lines from the add under test are compared.
    LibraryLog().clear();

    EXPECT_EQ(FrameHookAdd(Chain, args.Argc(), args.Argv()), c.Result);
    EXPECT_EQ(ChainLength(Chain), c.Result == 0 ? 2 : 1);
    std::vector<std::string> expected;
    if (*c.Message) expected.push_back(Expand(c.Message, path));
    EXPECT_EQ(ErrorLines(), expected);
    // A library that never opened has left no trace, so for -1 only the result and the message are
    // checked.
    if (c.Result != -1) {
        EXPECT_EQ(PluginTrace(path), Expand(c.Trace, path));
    }
}

// The case's Name becomes the test's suffix, so each row reports under its own name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameHookAddRules,
    ::testing::Values(
        AddCase{"ConfigureWithPathAlone", "invertband", {}, 0, "", "Configure(1,%s) "},
        AddCase{"ConfigureWithArguments", "invertband", {"a", "b c"}, 0, "", "Configure(3,%s,a,b c) "},
        AddCase{"NoConfigureNoArguments", "noconfigure", {}, 0, "", ""},
        AddCase{"NoConfigureWithArgument",
                "noconfigure",
                {"x"},
                -2,
                "Failed to find Configure entrypoint in %s\n",
                ""},
        AddCase{"NoProcess", "noprocess", {}, -2, "Failed to find Process entrypoint in %s\n", ""},
        // The context a refusing plug-in made is handed back to its "Release".
        AddCase{"RefusedWithContext",
                "refuseconfigure",
                {},
                -22,
                "Failed to Configure %s\n",
                "Configure(1,%s) Release(ctx) "},
        AddCase{"RefusedWithoutContext",
                "refuseconfigure",
                {"noctx"},
                -22,
                "Failed to Configure %s\n",
                "Configure(2,%s,noctx) "},
        AddCase{"MissingLibrary",
                "missing",
                {},
                -1,
                "%s: cannot open shared object file: No such file or directory\n",
                ""}),
    [](const ::testing::TestParamInfo<AddCase>& Info) { return std::string(Info.param.Name); });

// The argument count is checked before anything is loaded: both 64 words and 0 words give -2 with
// no error line, no chain entry and the library still unloaded.
TEST_F(FrameHookHost, ArgumentCountMustFitTheArray) {
    const std::string path = PluginPath("invertband");
    std::vector<std::string> words{path};
    for (int i = 1; i < 64; ++i) words.push_back("w" + std::to_string(i));
    THookArgs all(words); // 64 words: one more than the array holds
    EXPECT_EQ(FrameHookAdd(Chain, all.Argc(), all.Argv()), -2);
    EXPECT_EQ(FrameHookAdd(Chain, 0, all.Argv()), -2);
    EXPECT_EQ(Chain, nullptr);
    EXPECT_TRUE(ErrorLines().empty());
    EXPECT_FALSE(PluginLoaded(path));

    // Dropping one word leaves 63, the most accepted, and Configure is called with that count.
    words.pop_back();
    THookArgs most(words);
    ASSERT_EQ(FrameHookAdd(Chain, most.Argc(), most.Argv()), 0);
    EXPECT_EQ(PluginTrace(path).rfind("Configure(63,", 0), 0u);
    // The plug-in's trace must not contain its "!nil" mark for this call.
    EXPECT_EQ(PluginTrace(path).find("!nil"), std::string::npos);
}

// An empty path fails at loading (-1), adds nothing and logs exactly one error line.
TEST_F(FrameHookHost, EmptyPathIsNoLibrary) {
    THookArgs args({""});
    EXPECT_EQ(FrameHookAdd(Chain, args.Argc(), args.Argv()), -1);
    EXPECT_EQ(Chain, nullptr);
    EXPECT_EQ(ErrorLines().size(), 1u);
}

TEST_F(FrameHookHost, InstancesRunInOrderWithTheirOwnContexts) {
    const std::string path = PluginPath("invertband");
    // Three instances of one library, each configured with its own tag, followed by one instance
    // without Configure.
    for (const char* tag : {"a", "b", "c"}) {
        THookArgs args({path, tag});
        ASSERT_EQ(FrameHookAdd(Chain, args.Argc(), args.Argv()), 0);
    }
    THookArgs bare({PluginPath("noconfigure")});
    ASSERT_EQ(FrameHookAdd(Chain, bare.Argc(), bare.Argv()), 0);
    // Clears the Configure records so that only the Process and Release calls are compared.
    ResetPluginTrace(path);

    // A 16x8 picture, matching the width and height passed to FrameHookProcess.
    TPlanes picture(16, 8);
    TFrameHookPicture record = picture.Record();
    // Each entry is called in the order it was added, and each gets its own context and the same
    // format, size and timestamp.
    FrameHookProcess(Chain, &record, AV_PIX_FMT_GRAY8, 16, 8, 1234);
    EXPECT_EQ(PluginTrace(path), "Process(a,8,16x8,1234) Process(b,8,16x8,1234) Process(c,8,16x8,1234) ");
    // Without "Configure" the context stays nil.
    EXPECT_EQ(PluginTrace(PluginPath("noconfigure")), "Process((nil),8,16x8,1234) ");
    // Three inversions of the band leave it inverted once.
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(picture.At(0, y), (y >= 2 && y < 4) ? 255 - TPlanes::Initial(0, y) : TPlanes::Initial(0, y))
            << "row " << y;

    // Release also goes in chain order, sets Chain to null, and a second call on the empty chain
    // leaves it null.
    FrameHookRelease(Chain);
    EXPECT_EQ(Chain, nullptr);
    EXPECT_EQ(PluginTrace(path), "Process(a,8,16x8,1234) Process(b,8,16x8,1234) Process(c,8,16x8,1234) "
                                 "Release(a) Release(b) Release(c) ");
    EXPECT_EQ(PluginTrace(PluginPath("noconfigure")), "Process((nil),8,16x8,1234) Release((nil)) ");
    FrameHookRelease(Chain); // an empty chain
    EXPECT_EQ(Chain, nullptr);
}

// The job's chain: its instances are released once, in order, whether by hand or when it goes.
TEST_F(FrameHookHost, AnOwnedChainReleasesItsInstancesOnce) {
    const std::string path = PluginPath("invertband");
    {
        // "released" is emptied by hand and "going" is released when it leaves the scope; the
        // trace after the scope shows Release(c) only once and a, b released in order.
        TFrameHookChain released, going;
        for (const char* word : {"a", "b"}) {
            THookArgs args({path, word});
            ASSERT_EQ(FrameHookAdd(going.First(), args.Argc(), args.Argv()), 0);
        }
        THookArgs args({path, "c"});
        ASSERT_EQ(FrameHookAdd(released.First(), args.Argc(), args.Argv()), 0);
        EXPECT_EQ(ChainLength(going.First()), 2);
        // Releases only this chain's instance, c, and leaves the chain empty.
        released.Release();
        EXPECT_EQ(released.First(), nullptr);
        EXPECT_EQ(PluginTrace(path),
                  Expand("Configure(2,%s,a) Configure(2,%s,b) Configure(2,%s,c) Release(c) ", path));
    }
    EXPECT_EQ(
        PluginTrace(path),
        Expand("Configure(2,%s,a) Configure(2,%s,b) Configure(2,%s,c) Release(c) Release(a) Release(b) ",
               path));
}

// A library is looked up by its path exactly as written.
TEST_F(FrameHookHost, OneLoadPerPathAsWritten) {
    TTempDir dir;
    const std::string path = dir.File("Hook.so");
    std::filesystem::copy_file(PluginPath("invertband"), path);
    THookArgs one({path, "one"});
    ASSERT_EQ(FrameHookAdd(Chain, one.Argc(), one.Argv()), 0);
    // Once loaded, the path is served from the list: the file is not needed again.
    std::filesystem::remove(path);
    THookArgs two({path, "two"});
    ASSERT_EQ(FrameHookAdd(Chain, two.Argc(), two.Argv()), 0);
    EXPECT_EQ(PluginTrace(path), Expand("Configure(2,%s,one) Configure(2,%s,two) ", path));
    // Both instances share the library but each Configure made its own context.
    EXPECT_NE(Chain->Ctx, Chain->Next->Ctx);

    // Another letter case is another file.
    THookArgs other({dir.File("hook.so")});
    // No file has this spelling, so loading fails with -1 and the chain keeps its two entries.
    EXPECT_EQ(FrameHookAdd(Chain, other.Argc(), other.Argv()), -1);
    EXPECT_EQ(ChainLength(Chain), 2);
}

TEST_F(FrameHookHost, LoadingLeavesPathAndFolderAlone) {
    // PATH and the working folder are recorded first, so the test can show that loading changes
    // neither.
    const std::string pathBefore = std::getenv("PATH") ? std::getenv("PATH") : "";
    const auto folderBefore = std::filesystem::current_path();
    // A name without a folder comes from the system's search; this one has none of the entries.
    THookArgs system({"libz.so.1"});
    // The system library opens but has no Process entry point, so the add gives -2 and the message
    // names the path as given.
    EXPECT_EQ(FrameHookAdd(Chain, system.Argc(), system.Argv()), -2);
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{"Failed to find Process entrypoint in libz.so.1\n"});
    THookArgs withFolder({PluginPath("invertband")});
    EXPECT_EQ(FrameHookAdd(Chain, withFolder.Argc(), withFolder.Argv()), 0);
    EXPECT_EQ(std::getenv("PATH") ? std::getenv("PATH") : "", pathBefore);
    EXPECT_EQ(std::filesystem::current_path(), folderBefore);
}
} // namespace
