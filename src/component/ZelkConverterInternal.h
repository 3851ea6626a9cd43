#pragma once
// What the component's source files share: its lock, the set-up lock, the registry of live components
// and the run record of its queue.
//
// The component's locks, taken in this order only: the set-up lock before CodecLock, the others after
// it and before the locks of a job (the engine's lock order, CodecLock.h), which a component's lock
// holder takes through the job's Stop, Pause, Resume and the like:
//   the set-up lock -> CodecLock -> the registry lock -> a component's lock (TComponentLock) -> its
//   hook-handler lock FHookLock.
// Nothing that holds a component's lock takes the registry lock (the log routing defers instead, see
// TComponentLock), nothing that holds CodecLock, the registry lock or a component's lock takes the
// set-up lock, and nothing that holds FHookLock takes another lock.
#include "ZelkConverter.h"

#include <functional>
#include <mutex>
#include <vector>

// A component's lock: re-entrant, and counted per thread over all components. While a thread holds
// any component's lock, the log routing cannot take the registry lock on it (a thread in the
// callback may hold the registry and wait for this lock), so library lines of that thread wait in a
// queue of the thread; the outermost release delivers them, then a log-buffer clear asked meanwhile.
class TComponentLock {
  public:
    void lock();
    void unlock();

  private:
    std::recursive_mutex FMutex;
};

// How many component locks the calling thread holds.
int ComponentLockDepth();
// The queued library lines of this thread through the normal route, then a clear that had to wait.
void DeliverDeferredLogLines();

// Locks a component's lock when there is one (none at design time).
class TComponentGuard {
  public:
    explicit TComponentGuard(TComponentLock* Lock) : FLock(Lock) {
        if (FLock) FLock->lock();
    }
    ~TComponentGuard() {
        if (FLock) FLock->unlock();
    }
    TComponentGuard(const TComponentGuard&) = delete;
    TComponentGuard& operator=(const TComponentGuard&) = delete;

  private:
    TComponentLock* FLock;
};

// The registry of live components; its lock is held for each whole log-callback run.
void RegisterConverter(TCustomFFmpegVCL* Component);
void UnregisterConverter(TCustomFFmpegVCL* Component);
// Whether Test holds for a live component, asked of each in turn under the registry lock, so none of
// them goes meanwhile. The caller holds no component's lock.
bool AnyLiveConverter(const std::function<bool(const TCustomFFmpegVCL&)>& Test);

// Held by every converter's AddJob and SetJobOutput from the check of the file they are given until
// the job's file is noted, and by UnloadLibraries: so two converters setting up at once cannot both
// pass their checks before either notes its file, and the libraries do not go under a set-up.
// Re-entrant, so a set-up made again from inside one (by an event handler) does not wait for itself.
std::recursive_mutex& SetupLock();

// ---- one run of the queue ----
// The jobs a Start took and where the run stands. The component owns it and reads and changes it only
// under its lock; a job carries no queue state.
class TQueueRun {
  public:
    // Begins a run of Jobs with ThreadCount as Start takes it: each of them is to report once.
    void Begin(std::vector<TFFmpeg*> Jobs, int ThreadCount);
    // From the Start that began the run until its all-done call has returned.
    bool Active() const { return FActive; }
    int ThreadCount() const { return FThreadCount; }
    // Each job's codec thread count (CodecThreadShare), set as the run began.
    int CodecThreads() const { return FCodecThreads; }
    // Jobs of the run not yet taken.
    bool HasPending() const { return FNext < FJobs.size(); }
    // The next job that can still start, marked as holding a place; nullptr when none is left. A job
    // stopped on its own since Start is passed over: it reports without a place.
    TFFmpeg* TakeNext();
    // No further job is taken (a Stop, the all-done call).
    void StopTaking() { FNext = FJobs.size(); }
    // Counts Job's report when it is one the active run waits for: a job stopped outside a run, or one
    // of an earlier run, ends nothing. HeldPlace tells whether the job's end frees a place.
    bool CountReport(const TCustomFFmpeg* Job, bool& HeldPlace);
    // The all-done rule: once every job of the active run has reported, the first ask, and only that
    // one, takes no further job, makes AllDoneCall while the run still holds the list (so the list
    // cannot change inside the call) and ends the run when the call has returned: True. Else False.
    template <typename TCall> bool EndWhenAllReported(TCall&& AllDoneCall) {
        if (!FActive || FEnding || FReported < FJobs.size()) return false;
        FEnding = true;
        StopTaking();
        AllDoneCall();
        FEnding = false;
        FActive = false;
        return true;
    }
    // A job freed outside a run is no longer the run's.
    void Forget(const TFFmpeg* Job);

  private:
    struct TTaken {
        TFFmpeg* Job = nullptr;
        bool ReportDue = true;
        bool HoldsPlace = false;
    };
    std::vector<TTaken> FJobs; // in list order
    size_t FNext = 0;
    size_t FReported = 0;
    int FThreadCount = 0;
    int FCodecThreads = 1;
    bool FActive = false;
    // The all-done call is being made.
    bool FEnding = false;
};
