#pragma once
// What the component's source files share: its lock and the registry of live components.
//
// The process's lock order, written here alone; locks are taken left to right only:
//   CodecLock (the engine's, FFmpeg.h) -> the registry lock -> a component's lock (TComponentLock)
//   -> the leaf locks: a component's hook-handler lock FHookLock, an engine's FJobLock and FPauseLock.
// Nothing that holds a component's lock takes the registry lock (the log routing defers instead, see
// TComponentLock), and nothing that holds a leaf lock takes another lock.
#include "ZelkConverter.h"

#include <mutex>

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
