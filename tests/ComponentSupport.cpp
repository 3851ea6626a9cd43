/*
 * Supports the component test suites with cached media fixtures, an event recorder, a polling
 * event loop and a latch. TEventRecorder collects OnTerminate and OnLog records under one mutex
 * from whatever thread raises them. RunEventsUntil marks the calling thread in LoopThread, so each
 * terminate record can note whether it was raised inside the loop. ComponentTest builds a
 * converter in SetUp and attaches the recorder before any job is added. HoldEachJobAtFrame pairs
 * the custom hook with a TLatch to park every job until the test opens the latch.
 */
#include "ComponentSupport.h"

#include "AVUtilHlpr.h"
#include "LoadFacade.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace {
std::atomic<uint64_t> LoopThread{0}; // the thread inside the loop, 0 when none
} // namespace

// Caches one path per name for the process. An unknown name records a failure and caches the path
// left empty, so later calls with that name do not report again.
const std::string& ComponentFixture(const std::string& Name) {
    static std::map<std::string, std::string> made;
    auto it = made.find(Name);
    if (it != made.end()) return it->second;
    const std::string av = "-f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=f=440:r=44100 ";
    std::string path;
    if (Name == "short")
        path = MakeFixture("comp-short.avi", av + "-t 1 -c:v mpeg4 -g 10 -c:a mp2 -b:a 64k");
    else if (Name == "long")
        path = MakeFixture("comp-long.avi", av + "-t 4 -c:v mpeg4 -g 10 -c:a mp2 -b:a 64k");
    else if (Name == "wav")
        path = MakeFixture("comp-tone.wav", "-f lavfi -i sine=f=440:r=44100 -t 1 -c:a pcm_s16le");
    else
        ADD_FAILURE() << "no fixture " << Name;
    return made[Name] = path;
}

uint64_t ThisThread() {
    return CurrentThreadID();
}

namespace {
// Appends under the lock when it goes, so a record is seen only once its handler has run (or thrown).
template <typename T> struct TStoreAtEnd {
    std::mutex& Lock;
    std::vector<T>& To;
    // This refers to the handler's local r, which is declared before the store object and so is
    // still alive when the destructor copies it.
    const T& Record;
    ~TStoreAtEnd() {
        std::lock_guard<std::mutex> g(Lock);
        To.push_back(Record);
    }
};
} // namespace

void TEventRecorder::Attach(TCustomFFmpegVCL& C) {
    C.SetOnTerminate([this](int AIndex, bool AFinished, bool AException, const std::string& AMessage) {
        // InEventLoop is read on the raising thread, so it is true only when the handler runs on
        // the thread that is inside RunEventsUntil.
        const TTerminateRecord r{AIndex, AFinished, AException, AMessage, ThisThread(), InEventLoop()};
        TStoreAtEnd<TTerminateRecord> store{FLock, FTerminates, r};
        // The hook runs before the record is stored, so Terminates() called from inside it does
        // not yet include r.
        if (AfterTerminate) AfterTerminate(r);
    });
    C.SetOnLog([this](int AIndex, TLogLevel ALogLevel, const std::string& AMsg) {
        const TLogRecord r{AIndex, ALogLevel, AMsg, ThisThread()};
        TStoreAtEnd<TLogRecord> store{FLock, FLogs, r};
        if (AfterLog) AfterLog(r);
    });
}

std::vector<TTerminateRecord> TEventRecorder::Terminates() const {
    std::lock_guard<std::mutex> g(FLock);
    return FTerminates;
}

std::vector<TLogRecord> TEventRecorder::Logs() const {
    std::lock_guard<std::mutex> g(FLock);
    return FLogs;
}

std::vector<std::string> TEventRecorder::LogLines(int Index) const {
    std::vector<std::string> out;
    for (const auto& r : Logs())
        if (r.Index == Index) out.push_back(r.Msg);
    return out;
}

int TEventRecorder::AllDoneCount() const {
    std::lock_guard<std::mutex> g(FLock);
    int n = 0;
    // Only records with index -1 count. KindShare compares this count with its number of started
    // runs.
    for (const auto& r : FTerminates) n += r.Index == -1;
    return n;
}

bool RunEventsUntil(const std::function<bool()>& Done, int WatchdogMs) {
    QElapsedTimer clock;
    clock.start();
    LoopThread = ThisThread();
    bool done = Done();
    // Each pass handles events for at most 10 ms and then sleeps 2 ms. The watchdog is checked
    // only between passes, so a wait can run slightly past WatchdogMs.
    while (!done && clock.elapsed() < WatchdogMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        done = Done();
    }
    LoopThread = 0;
    return done;
}

void RunEventsFor(int Ms) {
    QElapsedTimer clock;
    clock.start();
    // The watchdog is a second longer than the wait, so the elapsed check ends the loop and not
    // the watchdog. For example, Ms = 200 gives a watchdog of 1200.
    RunEventsUntil([&] { return clock.elapsed() >= Ms; }, Ms + 1000);
}

bool InEventLoop() {
    return LoopThread.load() == ThisThread();
}

void TLatch::Open() {
    {
        std::lock_guard<std::mutex> g(FLock);
        FOpen = true;
    }
    // Waiters are notified after the lock is released. They then reacquire it and see FOpen set.
    FCond.notify_all();
}

bool TLatch::IsOpen() const {
    std::lock_guard<std::mutex> g(FLock);
    return FOpen;
}

bool TLatch::Wait(int WatchdogMs) const {
    std::unique_lock<std::mutex> g(FLock);
    // The predicate also covers an Open that came before the wait and spurious wakeups. On timeout
    // it returns the current FOpen.
    return FCond.wait_for(g, std::chrono::milliseconds(WatchdogMs), [this] { return FOpen; });
}

void ComponentTest::SetUp() {
    MainThread = ThisThread();
    C = std::make_unique<TZelkConverter>();
    // If loading fails, the assert ends SetUp early and the recorder is never attached.
    ASSERT_TRUE(C->LoadLibraries(LibAVDir(), true)) << C->LastError();
    C->SetLogLevel(llError);
    Events.Attach(*C);
}

void ComponentTest::TearDown() {
    C.reset();
    // Library lines of later tests must not find this test's level.
    lav::av_log_set_level(AV_LOG_QUIET);
    MediaLogThreshold = -1;
}

int ComponentTest::AddJobWithOutput(const std::string& Input, const std::string& Name, TOutputOptions O) {
    int i = C->AddJob(Input, nullptr);
    EXPECT_GE(i, 0) << C->LastError();
    // The output is set only for a valid index, but a negative index is still returned to the
    // caller.
    if (i >= 0) {
        EXPECT_TRUE(C->SetJobOutput(i, Dir.File(Name), &O)) << C->LastError();
    }
    return i;
}

int ComponentTest::AddCopyJob(const std::string& Input, const std::string& Name) {
    TOutputOptions o;
    o.VideoCodec = "copy";
    o.AudioCodec = "copy";
    return AddJobWithOutput(Input, Name, o);
}

int ComponentTest::AddRefusedJob(const std::string& Input) {
    int i = C->AddJob(Input, nullptr);
    EXPECT_GE(i, 0) << C->LastError();
    return i;
}

int ComponentTest::AddHookJob(const std::string& Input, const std::string& Name) {
    TOutputOptions o;
    o.VideoCodec = "mpeg4";
    o.DisableAudio = true;
    o.UseCustomHook = true;
    return AddJobWithOutput(Input, Name, o);
}

// The set and mutex live in the hook through shared_ptr. Arrived and Release are captured by
// reference, so the caller must keep them alive while jobs can still reach the hook.
void ComponentTest::HoldEachJobAtFrame(int Frame, std::atomic<int>& Arrived, const TLatch& Release) {
    auto held = std::make_shared<std::set<int>>();
    auto lock = std::make_shared<std::mutex>();
    C->SetOnCustomHook([held, lock, Frame, &Arrived, &Release](int AIndex, TBitmap*, int AFrameNumber,
                                                               int64_t, bool&, bool&) {
        if (AFrameNumber < Frame) return;
        {
            std::lock_guard<std::mutex> g(*lock);
            // A second insert for the same job fails, so each job waits at most once and its later
            // frames pass straight through.
            if (!held->insert(AIndex).second) return;
        }
        ++Arrived;
        Release.Wait();
    });
}
