/*
 * Gives each thread a tag from one shared counter, and runs TThread bodies behind a start gate.
 * The constructor starts the std::thread at once; Body waits on FGate until Resume or Shutdown
 * opens it, then sets its nice value and calls Execute. Shutdown opens a still-closed gate with
 * FCancelled set, so a never-resumed body returns without running Execute, and then joins.
 */
#include "Threads.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<uint64_t> NextThreadTag{1};
thread_local uint64_t ThisThreadTag = 0;

int NiceStep(TThreadPriority P) {
    switch (P) {
    case tpIdle:
        return 19;
    case tpLowest:
        return 10;
    case tpLower:
        return 5;
    default:
        return 0;
    }
}
} // namespace

uint64_t CurrentThreadID() {
    // A thread not created by TThread takes a fresh tag on its first call; a TThread body has its
    // tag set from FThreadID before anything else.
    if (ThisThreadTag == 0) ThisThreadTag = NextThreadTag.fetch_add(1);
    return ThisThreadTag;
}

void Sleep(unsigned Milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

int PriorityBaseNice() {
    // Read for the calling thread on the first call and kept for the whole process; a failed read
    // counts as 0.
    static const int base = [] {
        errno = 0;
        int v = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        return errno != 0 ? 0 : v;
    }();
    return base;
}

TThread::TThread() : FThreadID(NextThreadTag.fetch_add(1)) {
    // Read here so the base comes from the constructing thread before any worker has lowered its
    // own priority.
    PriorityBaseNice();
    FThread = std::thread([this] { Body(); });
}

TThread::~TThread() {
    Shutdown();
}

void TThread::Shutdown() {
    {
        std::lock_guard<std::mutex> g(FGateLock);
        if (!FGateOpen) {
            FCancelled = true;
            FGateOpen = true;
            FGate.notify_all();
        }
    }
    WaitFor();
}

void TThread::Resume() {
    std::lock_guard<std::mutex> g(FGateLock);
    if (FGateOpen) return;
    FGateOpen = true;
    FStarted = true;
    FGate.notify_all();
}

void TThread::WaitFor() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TThread::Body() {
    ThisThreadTag = FThreadID;
    {
        std::unique_lock<std::mutex> g(FGateLock);
        FGate.wait(g, [this] { return FGateOpen; });
        if (FCancelled) {
            FFinished = true;
            return;
        }
    }
    // Absolute from the base, so a worker that starts the next job does not compound it.
    int nice = std::min(19, PriorityBaseNice() + NiceStep(FPriority.load()));
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
    try {
        Execute();
    } catch (...) {
        // An exception must not end the program; the owner reports through its own path.
    }
    FFinished = true;
}
