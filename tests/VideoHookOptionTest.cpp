// The "vhook" option hands its words to the plug-in host.
#include "EngineTestPeer.h"
#include "FFmpeg.h"
#include "FrameHook.h"
#include "FrameHookTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {
// Follows Next from E until null and counts the entries; a null E gives 0.
int ChainLength(const TFrameHookEntry* E) {
    int n = 0;
    for (; E; E = E->Next) ++n;
    return n;
}
} // namespace

// Each case parses on a fresh job. The trace shows Configure's argument count and words, and the
// count includes the library's path: "one  two" gives 3, with the doubled blank dropped. A second
// vhook adds a second entry.
TEST(VideoHookOption, WordsReachConfigureAndTheChainGrows) {
    ASSERT_TRUE(LoadMediaLibraries());
    std::string lib = PluginPath("invertband");
    struct {
        std::string Value;
        std::string Trace;
    } cases[] = {
        {lib + " one  two", "Configure(3," + lib + ",one,two) "},
        // With a "|" the words may hold blanks.
        {lib + "|a b|c", "Configure(3," + lib + ",a b,c) "},
    };
    for (const auto& c : cases) {
        TCustomFFmpeg e;
        e.InitContexts();
        // Clears what earlier cases logged, so the trace holds only this case's Configure call.
        ResetPluginTrace(lib);
        e.ParseOption("vhook", c.Value);
        EXPECT_TRUE(TCustomFFmpegTestPeer::HookStage(e).UsingPlugins());
        EXPECT_EQ(ChainLength(TCustomFFmpegTestPeer::HookStage(e).Chain().First()), 1);
        EXPECT_EQ(PluginTrace(lib), c.Trace);
        e.ParseOption("vhook", lib);
        EXPECT_EQ(ChainLength(TCustomFFmpegTestPeer::HookStage(e).Chain().First()), 2);
    }
}

// Three values are tried in turn: a library path that does not exist, refuseconfigure, and
// noprocess. Each must throw with the value unchanged in the message and leave no plug-in in the
// hook stage.
TEST(VideoHookOption, RefusedPlugInFailsTheOptionWithTheTextAsGiven) {
    ASSERT_TRUE(LoadMediaLibraries());
    for (const std::string& value : {std::string("/nonexistent/hook.so -a 1"),
                                     PluginPath("refuseconfigure") + " x", PluginPath("noprocess")}) {
        TCustomFFmpeg e;
        e.InitContexts();
        try {
            e.ParseOption("vhook", value);
            ADD_FAILURE() << value << " was accepted";
        } catch (const FFMpegException& ex) {
            EXPECT_EQ(std::string(ex.what()), "Failed to add video hook function: " + value);
        }
        EXPECT_FALSE(TCustomFFmpegTestPeer::HookStage(e).UsingPlugins());
        EXPECT_EQ(TCustomFFmpegTestPeer::HookStage(e).Chain().First(), nullptr);
    }
}
