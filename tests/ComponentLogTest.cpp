// Routing of the media libraries' log lines: the callback called directly with a fake library object,
// and real jobs logging through the libraries.
#include "ComponentSupport.h"

#include "AVUtilHlpr.h"
#include "LoadFacade.h"

#include <array>
#include <barrier>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace {

// This item_name callback ignores its object and always names it "fakename".
const char* FakeItemName(void*) {
    return "fakename";
}

// Every other field stays zeroed; version carries the library's own version, as the library's
// class records do.
AVClass MakeClass(const char* ClassName, const char* (*ItemName)(void*)) {
    AVClass c{};
    c.class_name = ClassName;
    c.item_name = ItemName;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}

// One record has an item name and one has none, so the callback's fallback to the class name can
// be tested.
const AVClass NamedClass = MakeClass("FakeClass", FakeItemName);
const AVClass UnnamedClass = MakeClass("PlainClass", nullptr);

// A library object: its first member points to its class record.
struct TFakeObject {
    const AVClass* Class;
};
TFakeObject Named{&NamedClass};
TFakeObject Unnamed{&UnnamedClass};

// The format attribute lets the compiler check the arguments against the printf format.
void Log(void* Obj, int Level, const char* Fmt, ...) __attribute__((format(printf, 3, 4)));
// Packs the arguments into a va_list, the form in which the libraries call MediaLogCallback.
void Log(void* Obj, int Level, const char* Fmt, ...) {
    va_list ap;
    va_start(ap, Fmt);
    MediaLogCallback(Obj, Level, Fmt, ap);
    va_end(ap);
}

// Builds the expected "[name @ address]" prefix with the class record's address in upper-case hex,
// zero-padded to two digits per pointer byte, for example 16 digits on a 64-bit build.
std::string PrefixOf(const AVClass* Class, const char* Name) {
    char address[64];
    std::snprintf(address, sizeof address, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<uintptr_t>(Class));
    return std::string("[") + Name + " @ " + address + "]";
}

std::vector<std::string> Messages(const std::vector<TLogRecord>& Records) {
    std::vector<std::string> out;
    for (const auto& r : Records) out.push_back(r.Msg);
    return out;
}

} // namespace

class LogRoutingTest : public ComponentTest {
  protected:
    // With llAll no line is filtered. ClearLogBuffers is static, so it drops partial lines that an
    // earlier test left unfinished.
    void SetUp() override {
        ComponentTest::SetUp();
        C->SetLogLevel(llAll);
        TCustomFFmpegVCL::ClearLogBuffers();
    }
    const std::string P = PrefixOf(&NamedClass, "fakename");
};

// ---- line assembly ----

struct TPiece {
    TFakeObject* Obj;
    int Level;
    const char* Text;
};
struct TAssemblyCase {
    const char* Name;
    std::vector<TPiece> Pieces;
    // "@P" stands for the named object's prefix.
    std::vector<std::pair<TLogLevel, std::string>> Lines;
};

class LineAssemblyTest : public LogRoutingTest, public ::testing::WithParamInterface<TAssemblyCase> {};

TEST_P(LineAssemblyTest, PiecesBecomeLines) {
    // Each piece goes through "%s", so percent signs in the text are never read as a format.
    for (const TPiece& p : GetParam().Pieces) Log(p.Obj, p.Level, "%s", p.Text);
    std::vector<std::pair<TLogLevel, std::string>> got;
    for (const auto& r : Events.Logs()) {
        // No job is running, so every line carries index -1.
        EXPECT_EQ(r.Index, -1);
        got.push_back({r.Level, r.Msg});
    }
    auto want = GetParam().Lines;
    // A leading "@P" is swapped for the real prefix, since the address is known only at run time.
    for (auto& [level, text] : want)
        if (text.rfind("@P", 0) == 0) text = P + text.substr(2);
    EXPECT_EQ(got, want);
}

// Worked cases: a continuation keeps the first piece's prefix but takes the last piece's level
// (INFO then DEBUG gives llDebug); AV_LOG_WARNING with colour bits is masked back to a warning,
// which maps to llInfo; PANIC maps to llError, VERBOSE to llDebug and TRACE to llAll.
INSTANTIATE_TEST_SUITE_P(
    Routing, LineAssemblyTest,
    ::testing::Values(
        TAssemblyCase{"OneCallOneLine", {{&Named, AV_LOG_INFO, "hello\n"}}, {{llInfo, "@Phello"}}},
        TAssemblyCase{"ContinuationHasNoSecondPrefixAndTheLastLevel",
                      {{&Named, AV_LOG_INFO, "part one, "}, {&Named, AV_LOG_DEBUG, "part two\n"}},
                      {{llDebug, "@Ppart one, part two"}}},
        TAssemblyCase{"TwoLinesInOneCall",
                      {{&Named, AV_LOG_ERROR, "first\nsecond\n"}},
                      {{llError, "@Pfirst"}, {llError, "second"}}},
        TAssemblyCase{"EmptyLine", {{nullptr, AV_LOG_INFO, "text\n\n"}}, {{llInfo, "text"}, {llInfo, ""}}},
        TAssemblyCase{
            "CarriageReturnStaysInTheLine", {{&Named, AV_LOG_INFO, "dos\r\n"}}, {{llInfo, "@Pdos\r"}}},
        TAssemblyCase{"WithoutObjectNoPrefix", {{nullptr, AV_LOG_ERROR, "plain\n"}}, {{llError, "plain"}}},
        TAssemblyCase{"ClassWithoutItemNameGivesItsClassName",
                      {{&Unnamed, AV_LOG_INFO, "x\n"}},
                      {{llInfo, PrefixOf(&UnnamedClass, "PlainClass") + "x"}}},
        TAssemblyCase{"WithoutLineFeedNothingYet", {{&Named, AV_LOG_INFO, "no end"}}, {}},
        TAssemblyCase{"ColourBitsAreMasked",
                      {{&Named, AV_LOG_WARNING | AV_LOG_C(134), "warn\n"}},
                      {{llInfo, "@Pwarn"}}},
        TAssemblyCase{"LevelsMap",
                      {{nullptr, AV_LOG_PANIC, "p\n"},
                       {nullptr, AV_LOG_VERBOSE, "v\n"},
                       {nullptr, AV_LOG_TRACE, "t\n"}},
                      {{llError, "p"}, {llDebug, "v"}, {llAll, "t"}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LogRoutingTest, ThePrefixCarriesTheClassRecordsFullAddressInUpperCaseHex) {
    Log(&Named, AV_LOG_INFO, "x\n");
    ASSERT_EQ(Events.Logs().size(), 1u);
    // On a 64-bit build the regex asks for exactly 16 hex digits.
    const std::string digits = std::to_string(2 * sizeof(void*));
    EXPECT_TRUE(
        std::regex_match(Events.Logs()[0].Msg, std::regex("\\[fakename @ [0-9A-F]{" + digits + "}\\]x")))
        << Events.Logs()[0].Msg;
}

TEST_F(LogRoutingTest, AnUnfinishedLineIsDroppedAtStart) {
    Log(&Named, AV_LOG_INFO, "dangling ");
    // The dangling "dangling " text is discarded, so "fresh" starts a new line with its own
    // prefix.
    C->Start(0); // no jobs: nothing starts, the buffers are cleared
    Log(&Named, AV_LOG_INFO, "fresh\n");
    EXPECT_EQ(Messages(Events.Logs()), (std::vector<std::string>{P + "fresh"}));
}

// The cap is 2047 bytes per line, prefix included. The unfinished 5000 b's are cut to 2047, so
// "end" falls past the cap and only ends that line. The 1500 two-byte characters are 3000 bytes
// and are cut to 2046, because byte 2047 would split the 1024th character.
TEST_F(LogRoutingTest, AnOverLongMessageIsCutPerLineAndBlocksNothing) {
    const std::string longText(5000, 'a');
    Log(&Named, AV_LOG_INFO, "%s\n", longText.c_str());
    Log(&Named, AV_LOG_INFO, "short\n");
    Log(nullptr, AV_LOG_INFO, "%s", std::string(5000, 'b').c_str()); // unfinished and over-long
    Log(nullptr, AV_LOG_INFO, "end\n");
    Log(nullptr, AV_LOG_INFO, "after\n");
    std::string accents;
    for (int i = 0; i < 1500; ++i) accents += "\xC3\xA9"; // two bytes each
    Log(nullptr, AV_LOG_INFO, "%s\n", accents.c_str());
    const auto lines = Messages(Events.Logs());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], (P + longText).substr(0, 2047));
    EXPECT_EQ(lines[1], P + "short");
    EXPECT_EQ(lines[2], std::string(2047, 'b'));
    EXPECT_EQ(lines[3], "after");
    EXPECT_EQ(lines[4], accents.substr(0, 2046)) << "cut at a character boundary";
}

TEST_F(LogRoutingTest, EachThreadAssemblesItsOwnLines) {
    TLatch firstPiece, otherLine;
    uint64_t threadA = 0;
    // The latches force the order: A leaves "a1 " unfinished, the main thread logs a full line,
    // then A finishes. A shared buffer would have put "a1 " in front of "b".
    std::thread a([&] {
        threadA = ThisThread();
        Log(&Named, AV_LOG_INFO, "a1 ");
        firstPiece.Open();
        otherLine.Wait();
        Log(&Named, AV_LOG_INFO, "a2\n");
    });
    firstPiece.Wait();
    Log(nullptr, AV_LOG_INFO, "b\n");
    otherLine.Open();
    a.join();
    const auto logs = Events.Logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].Msg, "b");
    EXPECT_EQ(logs[0].Thread, MainThread);
    EXPECT_EQ(logs[1].Msg, P + "a1 a2");
    EXPECT_EQ(logs[1].Thread, threadA);
}

TEST_F(LogRoutingTest, EveryLiveComponentGetsEveryLineAndADesignTimeOneNone) {
    TZelkConverter second;
    TEventRecorder secondEvents;
    secondEvents.Attach(second);
    // The second argument makes a design-time component, which the test expects to receive
    // nothing.
    TZelkConverter design(nullptr, true);
    TEventRecorder designEvents;
    designEvents.Attach(design);
    Log(nullptr, AV_LOG_INFO, "both\n");
    EXPECT_EQ(Messages(Events.Logs()), std::vector<std::string>{"both"});
    EXPECT_EQ(Messages(secondEvents.Logs()), std::vector<std::string>{"both"});
    EXPECT_TRUE(designEvents.Logs().empty());
}

TEST_F(LogRoutingTest, AComponentGoneFromTheRegistryGetsNoMoreLines) {
    auto second = std::make_unique<TZelkConverter>();
    TEventRecorder secondEvents;
    secondEvents.Attach(*second);
    // Destroying the component takes it out of the registry, so its recorder gets nothing while C
    // still gets the line.
    second.reset();
    Log(nullptr, AV_LOG_INFO, "one\n");
    EXPECT_TRUE(secondEvents.Logs().empty());
    EXPECT_EQ(Events.Logs().size(), 1u);
}

TEST_F(LogRoutingTest, TheThresholdIsTestedBeforeTheRegistryIsLocked) {
    C->SetLogLevel(llInfo);
    TLatch holding, release;
    Events.AfterLog = [&](const TLogRecord& R) {
        if (R.Msg != "hold") return;
        holding.Open();
        release.Wait(); // keeps the registry locked on that thread
    };
    // The holder blocks inside C's handler while holding the registry.
    std::thread holder([] { Log(nullptr, AV_LOG_INFO, "hold\n"); });
    ASSERT_TRUE(holding.Wait());
    // The DEBUG line is below llInfo and must return without touching the registry; the INFO line
    // must block until release.
    auto filtered = std::async(std::launch::async, [] { Log(nullptr, AV_LOG_DEBUG, "filtered\n"); });
    auto passing = std::async(std::launch::async, [] { Log(nullptr, AV_LOG_INFO, "passing\n"); });
    EXPECT_EQ(filtered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(passing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "a passing line waits for the registry";
    release.Open();
    holder.join();
    passing.wait();
    // "filtered" is never delivered, and "passing" arrives after "hold".
    EXPECT_EQ(Messages(Events.Logs()), (std::vector<std::string>{"hold", "passing"}));
}

TEST_F(LogRoutingTest, AnExceptionFromAHandlerStaysInTheCallback) {
    TZelkConverter second;
    TEventRecorder secondEvents;
    secondEvents.Attach(second);
    // Both lines still reach both components, so a throw is caught per delivery and stops neither
    // the next line nor the next component.
    Events.AfterLog = [](const TLogRecord&) { throw std::runtime_error("handler failed"); };
    Log(nullptr, AV_LOG_INFO, "one\ntwo\n");
    EXPECT_EQ(Messages(Events.Logs()), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(Messages(secondEvents.Logs()), (std::vector<std::string>{"one", "two"}));
}

// ---- levels of the dispatcher ----

TEST_F(LogRoutingTest, DoLogMapsLevelsAndGivesIndexMinusOneWithoutAJob) {
    // Below zero maps to llQuiet, 0 to error, 1 to info, 2 to debug, and 3 or more, such as 7, to
    // llAll.
    const std::pair<int, TLogLevel> levels[] = {{-3, llQuiet}, {-1, llQuiet}, {0, llError}, {1, llInfo},
                                                {2, llDebug},  {3, llAll},    {7, llAll}};
    for (auto [level, mapped] : levels) C->DoLog(nullptr, level, "m");
    const auto logs = Events.Logs();
    ASSERT_EQ(logs.size(), std::size(levels));
    for (size_t i = 0; i < logs.size(); ++i) {
        EXPECT_EQ(logs[i].Level, levels[i].second) << levels[i].first;
        EXPECT_EQ(logs[i].Index, -1);
    }
}

// ---- deferred lines under a component lock ----

// Thread B sits in the callback holding the registry, on its way to the component's lock, while thread
// A holds that lock and makes the libraries log: without the deferral this is a deadlock. A component
// made before the one under test gets B's line first, and so tells that B holds the registry.
TEST_F(LogRoutingTest, ALineLoggedUnderAComponentLockIsDeliveredAfterTheLockWithoutDeadlock) {
    // C is destroyed and made again after first, so first comes ahead of it in the registry.
    C.reset();
    TZelkConverter first;
    TLatch bHoldsTheRegistry;
    first.SetOnLog([&](int, TLogLevel, const std::string& AMsg) {
        if (AMsg == "from b") bHoldsTheRegistry.Open();
    });
    C = std::make_unique<TZelkConverter>();
    C->SetLogLevel(llAll);
    Events.Attach(*C);
    TLatch aHoldsTheLock;
    Events.AfterLog = [&](const TLogRecord& R) {
        if (R.Msg != "outer") return;
        aHoldsTheLock.Open();
        // A is still inside C's locked handler here, and "inner" can only be deferred, since B
        // holds the registry while waiting for C's lock.
        EXPECT_TRUE(bHoldsTheRegistry.Wait(30000));
        Log(nullptr, AV_LOG_INFO, "inner\n");
    };
    auto a = std::async(std::launch::async, [&] { C->DoLog(nullptr, 1, "outer"); });
    ASSERT_TRUE(aHoldsTheLock.Wait());
    auto b = std::async(std::launch::async, [] { Log(nullptr, AV_LOG_INFO, "from b\n"); });
    ASSERT_EQ(a.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "deadlock";
    ASSERT_EQ(b.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "deadlock";
    auto lines = Messages(Events.Logs());
    // Only "outer" has a fixed place; "inner" and "from b" may arrive in either order.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "outer");
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "inner") != lines.end());
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "from b") != lines.end());
}

TEST_F(LogRoutingTest, DeferredLinesKeepTheirOrderAndPrefix) {
    // Lines logged from inside a handler are held back, then delivered after "outer" in their
    // order, with the pieces joined under one prefix.
    Events.AfterLog = [&](const TLogRecord& R) {
        if (R.Msg != "outer") return;
        Log(&Named, AV_LOG_INFO, "one ");
        Log(&Named, AV_LOG_INFO, "piece\n");
        Log(nullptr, AV_LOG_INFO, "two\n");
    };
    C->DoLog(nullptr, 1, "outer");
    EXPECT_EQ(Messages(Events.Logs()), (std::vector<std::string>{"outer", P + "one piece", "two"}));
}

// A refused start inside Start raises the all-done call under the component's lock: the log buffers
// are cleared at the outermost release, after the lines logged meanwhile were delivered.
TEST_F(LogRoutingTest, TheClearAfterAnAllDoneCallUnderTheLockWaitsForTheOutermostRelease) {
    AddRefusedJob(ComponentFixture("short"));
    // Index -1 marks the all-done call; the text it leaves unfinished must be dropped by the
    // clear, while "line" is delivered.
    Events.AfterTerminate = [&](const TTerminateRecord& R) {
        if (R.Index != -1) return;
        Log(nullptr, AV_LOG_INFO, "line\nunfinished ");
    };
    C->Start(1);
    ASSERT_TRUE(Events.AllDone());
    Log(nullptr, AV_LOG_INFO, "next\n");
    auto lines = Messages(Events.Logs());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "line") != lines.end());
    // "next" arrives with no "unfinished " text in front of it.
    EXPECT_EQ(lines.back(), "next") << "the unfinished text was dropped by the clear";
}

// ---- real jobs ----

TEST_F(LogRoutingTest, TheMainThreadsProbeLinesReachEveryComponentWithIndexMinusOne) {
    C->SetLogLevel(llDebug);
    // The job is queued but not started, so the probe's lines on the main thread belong to no job.
    AddCopyJob(ComponentFixture("short"), "job.avi"); // a job on no thread yet
    const size_t before = Events.Logs().size();
    ASSERT_TRUE(C->Probe()->LoadFile(ComponentFixture("short"), ""));
    const auto logs = Events.Logs();
    int library = 0;
    for (size_t i = before; i < logs.size(); ++i) {
        EXPECT_EQ(logs[i].Index, -1) << logs[i].Msg;
        // Library lines are the ones that start with an object prefix "[".
        library += logs[i].Msg.rfind("[", 0) == 0;
    }
    EXPECT_GT(library, 0);
}

TEST_F(LogRoutingTest, InMainThreadModeTheMainThreadsLibraryLinesGoToTheFirstStartedJob) {
    C->SetLogLevel(llDebug);
    AddHookJob(ComponentFixture("short"), "m0.avi");
    AddHookJob(ComponentFixture("short"), "m1.avi");
    std::atomic<size_t> afterFirst{0};
    // afterFirst is the log count when job 0 ends; main-thread library lines after that point must
    // still carry index 0.
    Events.AfterTerminate = [&](const TTerminateRecord& R) {
        if (R.Index == 0) afterFirst = Events.Logs().size();
    };
    C->Start(0);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    const auto logs = Events.Logs();
    int duringSecond = 0;
    bool secondOwn = false;
    for (size_t i = 0; i < logs.size(); ++i) {
        const auto& r = logs[i];
        if (r.Thread != MainThread) continue;
        if (r.Msg.rfind("[", 0) == 0 && i >= afterFirst) {
            ++duringSecond;
            EXPECT_EQ(r.Index, 0) << r.Msg;
        }
        secondOwn |= r.Index == 1;
    }
    EXPECT_GT(duringSecond, 0);
    EXPECT_TRUE(secondOwn) << "the second job's own messages keep its index";
}

// Four jobs at once on worker threads, the libraries' own threads logging too: each handler lingers a
// moment, so a second thread that came in meanwhile would be seen.
TEST_F(LogRoutingTest, OnLogOnProgressAndOnTerminateOfOneComponentNeverOverlap) {
    C->SetLogLevel(llDebug);
    C->SetProgressInterval(100);
    std::atomic<int> inside{0}, overlaps{0};
    std::mutex lock;
    std::map<char, std::set<uint64_t>> threads;
    auto handler = [&](char Kind, std::chrono::microseconds Linger) {
        // inside++ returns the earlier count, so a nonzero value means another handler was still
        // running.
        if (inside++ != 0) ++overlaps;
        {
            std::lock_guard<std::mutex> g(lock);
            threads[Kind].insert(ThisThread());
        }
        std::this_thread::sleep_for(Linger);
        --inside;
    };
    Events.AfterLog = [&](const TLogRecord&) { handler('L', std::chrono::microseconds(20)); };
    Events.AfterTerminate = [&](const TTerminateRecord&) { handler('T', std::chrono::milliseconds(5)); };
    C->SetOnProgress(
        [&](int, int, int, int, float, float, int64_t, int) { handler('P', std::chrono::milliseconds(2)); });
    for (int i = 0; i < 4; ++i) AddHookJob(ComponentFixture("long"), "ov" + std::to_string(i) + ".avi");
    C->Start(4);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    EXPECT_EQ(overlaps.load(), 0);
    std::lock_guard<std::mutex> g(lock);
    // Each kind must have run on at least two threads, or zero overlaps would prove nothing.
    for (char kind : {'L', 'P', 'T'}) EXPECT_GE(threads[kind].size(), 2u) << kind << ": no chance to overlap";
}

// Five jobs are added; the six expected terminate records include the all-done call with index -1.
TEST_F(LogRoutingTest, AtLevelAllWithStopAndPauseNothingDeadlocks) {
    std::atomic<int> lines{0};
    Events.AfterLog = [&](const TLogRecord&) { ++lines; };
    for (int i = 0; i < 3; ++i) AddHookJob(ComponentFixture("long"), "all" + std::to_string(i) + ".avi");
    AddRefusedJob(ComponentFixture("short"));
    AddHookJob(ComponentFixture("short"), "all4.avi");
    C->Start(2);
    // Up to three pause, probe and resume rounds, ending early once all jobs are done.
    for (int round = 0; round < 3 && !Events.AllDone(); ++round) {
        C->Pause();
        ASSERT_TRUE(C->Probe()->LoadFile(ComponentFixture("short"), "")); // the main thread logs too
        C->Resume();
        RunEventsFor(50);
    }
    C->Stop();
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }, 120000)) << "deadlock";
    EXPECT_EQ(Events.Terminates().size(), 6u);
    EXPECT_GT(lines.load(), 100);
}

// ---- converters setting up on threads of their own ----

// Two converters, each on a thread of its own, set up at once while library lines reach every component
// from a third thread and a third converter's job runs: the set-up lock, the registry lock and the
// components' locks come in one order, so nothing deadlocks; and of two set-ups that want one file at
// the same moment exactly one gets it, the other refused with its text.
TEST_F(LogRoutingTest, ConvertersSettingUpAtOnceNeverBothTakeAFileNorDeadlock) {
    constexpr int Rounds = 12;
    // In the odd rounds the second converter reads the file the first is to write; it is there before.
    std::vector<std::string> names;
    for (int r = 0; r < Rounds; ++r) {
        names.push_back(Dir.File("shared" + std::to_string(r) + ".avi"));
        // The file is copied in before the round, so when side 1 adds it as input it already
        // exists.
        if (r % 2) std::filesystem::copy_file(ComponentFixture("short"), names.back());
    }
    // The busy job keeps C running on a worker thread throughout the set-ups.
    AddHookJob(ComponentFixture("long"), "busy.avi");
    C->Start(1);
    std::atomic<bool> settingUp{true};
    auto logger = std::async(std::launch::async, [&] {
        while (settingUp) Log(&Named, AV_LOG_INFO, "line\n");
    });

    struct TResult {
        bool Took = false;
        std::string Error;
    };
    std::vector<std::array<TResult, 2>> results(Rounds);
    // Three barrier waits per round line up the two attempts, keep both results before either side
    // clears its jobs, and hold the next round's AddJob until both have cleared.
    std::barrier sync(2);
    auto setUp = [&](int Side) {
        TZelkConverter converter;
        converter.SetLogLevel(llAll);
        converter.SetOnLog([](int, TLogLevel, const std::string&) {});
        TOutputOptions o;
        o.VideoCodec = o.AudioCodec = "copy";
        for (int r = 0; r < Rounds; ++r) {
            // In odd rounds side 1 adds the shared name as an input; otherwise both sides make it
            // an output.
            const bool reads = Side == 1 && r % 2 == 1;
            const int job = reads ? -1 : converter.AddJob(ComponentFixture("short"), nullptr);
            sync.arrive_and_wait();
            TResult& result = results[static_cast<size_t>(r)][static_cast<size_t>(Side)];
            result.Took = reads ? converter.AddJob(names[static_cast<size_t>(r)], nullptr) >= 0
                                : job >= 0 && converter.SetJobOutput(job, names[static_cast<size_t>(r)], &o);
            result.Error = converter.LastError();
            sync.arrive_and_wait();
            converter.ClearJobs();
            sync.arrive_and_wait();
        }
    };
    auto first = std::async(std::launch::async, setUp, 0);
    auto second = std::async(std::launch::async, setUp, 1);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "deadlock";
    ASSERT_EQ(second.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "deadlock";
    settingUp = false;
    ASSERT_EQ(logger.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "deadlock";
    C->Stop();
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); })) << "deadlock";

    const std::string input = ComponentFixture("short");
    for (int r = 0; r < Rounds; ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        const auto& [writer, other] = results[static_cast<size_t>(r)];
        // Exactly one side must have taken the file.
        ASSERT_NE(writer.Took, other.Took) << writer.Error << " / " << other.Error;
        const std::string& name = names[static_cast<size_t>(r)];
        // In even rounds the loser was refused as a second output. In odd rounds, a losing reader
        // was refused as an input already being written, and a losing writer was refused because
        // it would overwrite its own input.
        if (r % 2 == 0)
            EXPECT_EQ((writer.Took ? other : writer).Error,
                      "Output " + name + " is already the output of " + input);
        else if (writer.Took)
            EXPECT_EQ(other.Error, "Input " + name + " is already the output of " + input);
        else
            EXPECT_EQ(writer.Error, "Output " + name + " would overwrite the input " + name);
    }
}
