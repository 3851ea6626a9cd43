#pragma once
// Critical sections, worker threads created suspended, thread tags and sleeping.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Re-entrant, as a Windows critical section.
class TCriticalSection {
  public:
    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }
    bool TryEnter() { return FMutex.try_lock(); }
    // For std::lock_guard and friends.
    void lock() { Enter(); }
    void unlock() { Leave(); }

  private:
    std::recursive_mutex FMutex;
};

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A process-unique tag of the calling thread (never reused, never 0).
uint64_t CurrentThreadID();
void Sleep(unsigned Milliseconds);
// The nice value that worker priorities are counted from; read once, on first use.
int PriorityBaseNice();

// A thread that exists from construction on but runs Execute only after Resume.
// Its owner destroys it, which waits for the body to end; a never-resumed thread ends without running.
class TThread {
  public:
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Opens the start gate (once); later calls do nothing.
    void Resume();
    bool Started() const { return FStarted.load(); }
    // Known before the gate opens.
    uint64_t ThreadID() const { return FThreadID; }
    TThreadPriority Priority() const { return FPriority; }
    void SetPriority(TThreadPriority P) { FPriority = P; }
    bool Finished() const { return FFinished.load(); }
    // Waits for the body to end (does nothing on the thread itself).
    void WaitFor();

  protected:
    virtual void Execute() = 0;
    // Call first thing in a derived destructor: the body must end before the derived part is gone.
    void Shutdown();

  private:
    void Body();
    std::thread FThread;
    std::mutex FGateLock;
    std::condition_variable FGate;
    bool FGateOpen = false;
    bool FCancelled = false;
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::atomic<TThreadPriority> FPriority{tpNormal};
    uint64_t FThreadID;
};
