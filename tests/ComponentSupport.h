#pragma once
// Helpers of the component suites: small media files, a component with the libraries loaded, a
// recorder of its events, and the event loop run until the all-done call or a watchdog.
#include "RemuxSupport.h"
#include "ZelkConverter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Made once per build: "short" (MPEG-4 + MP2 in AVI, 96x64 at 25 fps, 1 s), "long" (the same, 4 s),
// "wav" (audio only, 1 s).
const std::string& ComponentFixture(const std::string& Name);

// The calling thread's tag, as the component's ThreadID records it.
uint64_t ThisThread();

struct TTerminateRecord {
    int Index = 0;
    bool Finished = false, Failed = false;
    std::string Message;
    uint64_t Thread = 0;
    bool InEventLoop = false; // raised while the test ran the event loop
};

struct TLogRecord {
    int Index = 0;
    TLogLevel Level = llInfo;
    std::string Msg;
    uint64_t Thread = 0;
};

// Records OnTerminate and OnLog of one component, from any thread.
class TEventRecorder {
  public:
    void Attach(TCustomFFmpegVCL& C);
    // Called inside the event, on the raising thread; the record is kept once they return.
    std::function<void(const TTerminateRecord&)> AfterTerminate;
    std::function<void(const TLogRecord&)> AfterLog;

    std::vector<TTerminateRecord> Terminates() const;
    std::vector<TLogRecord> Logs() const;
    std::vector<std::string> LogLines(int Index) const;
    int AllDoneCount() const;
    bool AllDone() const { return AllDoneCount() > 0; }

  private:
    mutable std::mutex FLock;
    std::vector<TTerminateRecord> FTerminates;
    std::vector<TLogRecord> FLogs;
};

// Runs the event loop until Done holds or the watchdog ends; false on the watchdog.
bool RunEventsUntil(const std::function<bool()>& Done, int WatchdogMs = 60000);
// Runs the event loop for a while.
void RunEventsFor(int Ms);
// True while the test's thread is inside RunEventsUntil or RunEventsFor.
bool InEventLoop();

// A latch a handler can wait at; Open releases every waiter for good.
class TLatch {
  public:
    void Open();
    bool IsOpen() const;
    // False when the watchdog ended the wait.
    bool Wait(int WatchdogMs = 60000) const;

  private:
    mutable std::mutex FLock;
    mutable std::condition_variable FCond;
    bool FOpen = false;
};

// A component with the libraries loaded from the LibAV folder, a temporary folder and a recorder.
class ComponentTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A job copying Input's streams into Dir/<Name>; its index.
    int AddCopyJob(const std::string& Input, const std::string& Name);
    // A job with an input and no output: its start is refused.
    int AddRefusedJob(const std::string& Input);
    // A job transcoding Input to MPEG-4 in Dir/<Name> with the custom hook bound.
    int AddHookJob(const std::string& Input, const std::string& Name);
    int AddJobWithOutput(const std::string& Input, const std::string& Name, TOutputOptions O);
    // The custom hook holds each job at its first frame (counted in Arrived) until Release opens.
    void HoldEachJobAtFrame(int Frame, std::atomic<int>& Arrived, const TLatch& Release);

    std::unique_ptr<TZelkConverter> C;
    TEventRecorder Events;
    TTempDir Dir;
    uint64_t MainThread = 0;
};
