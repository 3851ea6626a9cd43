// The component, its job list and the queue that runs the jobs.
//
// Lock order: see ZelkConverterInternal.h.
// The run record FRun (TQueueRun, ZelkConverterInternal.h, with the queue's rules), the start timer
// with its due starts and the pause flag change only under FLock; the job list changes only under it
// too, but a job is destroyed outside it, since its destruction waits for a terminate report that
// needs the lock.
#include "ZelkConverterInternal.h"

#include "AVUtilHlpr.h"
#include "LoadFacade.h"
#include "SysUtils.h"

#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {
// The components whose event handler this thread is running, innermost last.
thread_local std::vector<const TCustomFFmpegVCL*> EventsInProgress;
// The component whose start timer runs a job on this thread.
thread_local const TCustomFFmpegVCL* TimerJobOwner = nullptr;

class TEventScope {
  public:
    explicit TEventScope(const TCustomFFmpegVCL* Component) { EventsInProgress.push_back(Component); }
    ~TEventScope() { EventsInProgress.pop_back(); }
    TEventScope(const TEventScope&) = delete;
    TEventScope& operator=(const TEventScope&) = delete;
};

bool InEventOf(const TCustomFFmpegVCL* Component) {
    return std::find(EventsInProgress.begin(), EventsInProgress.end(), Component) != EventsInProgress.end();
}

int IndexOf(TCustomFFmpeg* Sender) {
    auto* job = dynamic_cast<TFFmpeg*>(Sender);
    return job ? job->Index.load() : -1;
}

TLogLevel LogLevelOf(int Level) {
    if (Level < 0) return llQuiet;
    switch (Level) {
    case 0:
        return llError;
    case 1:
        return llInfo;
    case 2:
        return llDebug;
    default:
        return llAll;
    }
}

int EngineLevel(TLogLevel Level) {
    return static_cast<int>(Level) - 1;
}

const char* const JobDestructionWaits = "a job's destruction waits until its events have returned";

std::string ExceptionText(std::exception_ptr E) {
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& X) {
        return X.what();
    } catch (...) {
        return "unknown exception";
    }
}
} // namespace

// ---- one job ----

TFFmpeg::TFFmpeg() : FProbe(std::make_unique<TAVProbe>()) {}

TFFmpeg::~TFFmpeg() {
    // The job's events reach this object's members until its threads are gone.
    StopAndWait();
    FProbe.reset();
}

// ---- the job list ----

TFFmpegList::TFFmpegList(TComponentLock* Lock) : FLock(Lock) {}

TFFmpegList::~TFFmpegList() {
    Clear();
}

TFFmpeg* TFFmpegList::GetItem(int I) const {
    TComponentGuard g(FLock);
    if (I < 0 || I >= static_cast<int>(FItems.size()))
        throw EListError(Format("List index out of bounds (%d)", I));
    return FItems[static_cast<size_t>(I)].get();
}

int TFFmpegList::GetCount() const {
    TComponentGuard g(FLock);
    return static_cast<int>(FItems.size());
}

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> Job) {
    TComponentGuard g(FLock);
    const int index = static_cast<int>(FItems.size());
    const size_t noted = FFiles.size();
    for (int i = 0; i < Job->InputCount(); ++i)
        if (TFileIdentity file; Job->InputIdentity(i, file))
            FFiles.push_back({file, Job.get(), false, Job->InputContext(i)->url});
    try {
        FItems.push_back(std::move(Job));
    } catch (...) {
        FFiles.resize(noted);
        throw;
    }
    FItems.back()->Index = index;
    return index;
}

void TFFmpegList::NoteOutput(const TFFmpeg* Job, const TFileIdentity& File) {
    // A job is known to the user by its input file.
    std::string name = Job->InputCount() > 0 ? Job->InputContext(0)->url : "";
    TComponentGuard g(FLock);
    FFiles.push_back({File, Job, true, std::move(name)});
}

void TFFmpegList::ForgetFreedFiles(const TCustomFFmpeg* Job) {
    TComponentGuard g(FLock);
    std::erase_if(FFiles, [Job](const TJobFile& F) {
        return F.Job == Job && (F.Written ? Job->OutputOfFile(F.File) : Job->InputOfFile(F.File)) < 0;
    });
}

bool TFFmpegList::FindFileUser(const TFileIdentity& File, bool Written, std::string& Name,
                               const TFFmpeg* Skip) const {
    TComponentGuard g(FLock);
    for (const TJobFile& f : FFiles)
        if (f.File == File && f.Written == Written && f.Job != Skip) {
            Name = f.Name;
            return true;
        }
    return false;
}

bool TFFmpegList::HoldsFile(const TFileIdentity& File) const {
    TComponentGuard g(FLock);
    return std::any_of(FFiles.begin(), FFiles.end(), [&File](const TJobFile& F) { return F.File == File; });
}

TFFmpeg* TFFmpegList::FindByThreadID(uint64_t ID) const {
    TComponentGuard g(FLock);
    for (const auto& job : FItems)
        if (job->ThreadID.load() == ID) return job.get();
    return nullptr;
}

void TFFmpegList::Delete(int I) {
    // Stopped and waited for while still listed, so its last events find it.
    GetItem(I)->StopAndWait();
    std::unique_ptr<TFFmpeg> gone;
    {
        TComponentGuard g(FLock);
        gone = std::move(FItems.at(static_cast<size_t>(I)));
        FItems.erase(FItems.begin() + I);
        std::erase_if(FFiles, [&gone](const TJobFile& F) { return F.Job == gone.get(); });
        for (size_t k = static_cast<size_t>(I); k < FItems.size(); ++k)
            FItems[k]->Index = static_cast<int>(k);
    }
}

void TFFmpegList::Clear() {
    for (int i = 0; i < GetCount(); ++i) GetItem(i)->StopAndWait();
    std::vector<std::unique_ptr<TFFmpeg>> gone;
    {
        TComponentGuard g(FLock);
        gone.swap(FItems);
        FFiles.clear();
    }
    for (auto& job : gone) job.reset();
}

// ---- the component ----

TCustomFFmpegVCL::TCustomFFmpegVCL(QObject* AOwner, bool Designing)
    : QObject(AOwner), FDesigning(Designing), FOwnerThread(std::this_thread::get_id()),
      FLock(Designing ? nullptr : std::make_unique<TComponentLock>()), FRun(std::make_unique<TQueueRun>()) {
    FProbe = std::make_unique<TAVProbe>();
    FJobs = std::make_unique<TFFmpegList>(FLock.get());
    // Last: other threads reach a registered component's job list and probe.
    if (!FDesigning) RegisterConverter(this);
}

TCustomFFmpegVCL::~TCustomFFmpegVCL() {
    BeforeDestruction();
}

void TCustomFFmpegVCL::BeforeDestruction() {
    if (FDestroyed) return;
    // The job that raised the event would wait for itself for ever.
    if (InEventOf(this))
        qFatal("The converter component was destroyed from inside one of its own job's events");
    FDestroyed = true;
    // First, so that no library line reaches it any more; waits for a callback in progress.
    if (!FDesigning) UnregisterConverter(this);
    {
        TComponentGuard g(FLock.get());
        FRun->StopTaking();
        FDueStarts = 0;
        FreeStartTimer();
    }
    // Each job is stopped and waited for; one that never started goes without a report.
    FJobs->Clear();
    FProbe.reset();
    if (FLock) {
        FLock->lock();
        FLock->unlock();
    }
}

void TCustomFFmpegVCL::CheckNotInOwnEvent(const char* What, const char* Why) const {
    if (InEventOf(this))
        throw Exception(
            Format("%s cannot be called from inside an event of the converter's own jobs: %s", What, Why));
}

bool TCustomFFmpegVCL::RunUnderWay() const {
    TComponentGuard g(FLock.get());
    return FRun->Active();
}

void TCustomFFmpegVCL::CheckNoRun(const char* What) const {
    // The queue takes its next job by index and counts the list's jobs for its all-done call.
    if (RunUnderWay())
        throw Exception(Format("%s cannot be called during a run of the converter's jobs", What));
}

bool TCustomFFmpegVCL::LoadLibraries(const std::string& Folder, bool Versioned) {
    if (FDesigning) return true;
    if (!::LoadLibraries(Folder, Versioned)) {
        FLastRefusal = {TRefusalKind::NotLoaded, 0, GetLoadError()};
        return false;
    }
    lav::av_log_set_callback(MediaLogCallback);
    lav::av_log_set_level(EngineToLibraryLogLevel(EngineLevel(LogLevel())));
    MediaLogThreshold = LibraryToEngineLogLevel(lav::av_log_get_level());
    return true;
}

bool TCustomFFmpegVCL::HoldsLibraryObjects() const {
    return FJobs->Count() > 0 || FProbe->StreamCount() >= 0;
}

void TCustomFFmpegVCL::UnloadLibraries() {
    // No converter sets a job up meanwhile.
    std::lock_guard<std::recursive_mutex> setup(SetupLock());
    // What a job or a probe holds of the libraries is freed through them when it goes, whichever
    // converter holds it: the libraries are the process's.
    if (HoldsLibraryObjects() ||
        AnyLiveConverter([](const TCustomFFmpegVCL& C) { return C.HoldsLibraryObjects(); }))
        throw Exception("UnloadLibraries cannot be called while a converter holds jobs or its probe a file");
    ::UnloadLibraries();
}

void TCustomFFmpegVCL::RemoveJob(int Index) {
    CheckNotInOwnEvent("RemoveJob", JobDestructionWaits);
    CheckNoRun("RemoveJob");
    {
        TComponentGuard g(FLock.get());
        FRun->Forget(FJobs->GetItem(Index));
    }
    FJobs->Delete(Index);
}

void TCustomFFmpegVCL::ClearJobs() {
    CheckNotInOwnEvent("ClearJobs", JobDestructionWaits);
    CheckNoRun("ClearJobs");
    {
        TComponentGuard g(FLock.get());
        *FRun = TQueueRun();
    }
    FJobs->Clear();
    // A folder that refused to let a job's empty file go may take it now, before names are chosen again.
    RemoveLeftOutputFiles();
    FLastRefusal = TSetupRefusal();
}

// ---- the run record ----

void TQueueRun::Begin(std::vector<TFFmpeg*> Jobs, int ThreadCount) {
    FJobs.clear();
    for (TFFmpeg* job : Jobs) FJobs.push_back({job});
    FNext = 0;
    FReported = 0;
    FThreadCount = ThreadCount;
    FCodecThreads = CodecThreadShare(ProcessorsOfProcess(), ThreadCount, static_cast<int>(FJobs.size()));
    FActive = true;
    FEnding = false;
}

TFFmpeg* TQueueRun::TakeNext() {
    while (FNext < FJobs.size()) {
        // Taken before the start: a refused start reports at once and asks for the next one.
        TTaken& taken = FJobs[FNext++];
        if (!taken.Job || !taken.Job->CanStart()) continue;
        taken.HoldsPlace = true;
        return taken.Job;
    }
    return nullptr;
}

bool TQueueRun::CountReport(const TCustomFFmpeg* Job, bool& HeldPlace) {
    HeldPlace = false;
    if (!FActive) return false;
    for (TTaken& taken : FJobs) {
        if (taken.Job != Job) continue;
        if (!std::exchange(taken.ReportDue, false)) return false;
        ++FReported;
        HeldPlace = std::exchange(taken.HoldsPlace, false);
        return true;
    }
    return false;
}

void TQueueRun::Forget(const TFFmpeg* Job) {
    for (TTaken& taken : FJobs)
        if (taken.Job == Job) taken = TTaken{nullptr, false, false};
}

// ---- the queue ----

void TCustomFFmpegVCL::Start(int ThreadCount) {
    // Before the component's lock: the registry lock comes first.
    ClearLogBuffers();
    TComponentGuard g(FLock.get());
    // Every job that can start belongs to the run under way: jobs cannot be added during it.
    if (FRun->Active()) return;
    // Reports of jobs stopped outside a run, or of an earlier run, may still be on their way: only the
    // jobs this run takes count for it.
    std::vector<TFFmpeg*> startable;
    for (int i = 0; i < FJobs->Count(); ++i)
        if (TFFmpeg* job = FJobs->GetItem(i); job->CanStart()) startable.push_back(job);
    if (startable.empty()) return;
    // A timer that a former run left behind starts nothing of this one.
    FreeStartTimer();
    FDueStarts = 0;
    FPaused = false;
    FRun->Begin(std::move(startable), ThreadCount);
    for (int n = ThreadCount; FRun->HasPending();) {
        StartNext();
        if (--n <= 0) break;
    }
}

void TCustomFFmpegVCL::StartNext() {
    if (!FRun->HasPending()) return;
    if (FRun->ThreadCount() > 0) {
        if (TFFmpeg* job = FRun->TakeNext()) StartJob(job);
        return;
    }
    // One job at a time on the main thread: the job is taken when its timer fires.
    ++FDueStarts;
    ArmStartTimer();
}

void TCustomFFmpegVCL::ArmStartTimer() {
    if (FStartTimer || FDueStarts <= 0) return;
    if (std::this_thread::get_id() != FOwnerThread) {
        // A Qt timer runs only on the thread it lives on, so the component's thread arms it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                TComponentGuard g(FLock.get());
                ArmStartTimer();
            },
            Qt::QueuedConnection);
        return;
    }
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(StartTimerInterval);
    connect(timer, &QTimer::timeout, this, [this, timer] { StartTimerFired(timer); });
    FStartTimer = timer;
    timer->start();
}

void TCustomFFmpegVCL::FreeStartTimer() {
    QTimer* timer = std::exchange(FStartTimer, nullptr);
    if (!timer) return;
    if (std::this_thread::get_id() == FOwnerThread) {
        timer->stop();
        timer->deleteLater();
        return;
    }
    // Qt stops a timer only on its own thread. Until the hand-over arrives, a timeout finds it freed.
    QMetaObject::invokeMethod(
        timer,
        [timer] {
            timer->stop();
            timer->deleteLater();
        },
        Qt::QueuedConnection);
}

void TCustomFFmpegVCL::StartTimerFired(QTimer* Sender) {
    TFFmpeg* job = nullptr;
    {
        TComponentGuard g(FLock.get());
        Sender->stop();
        Sender->deleteLater();
        // Only the armed timer starts a job; one that was freed may still deliver a queued timeout.
        if (Sender != FStartTimer) return;
        FStartTimer = nullptr;
        if (FDueStarts <= 0) return;
        --FDueStarts;
        job = FRun->TakeNext();
        if (!job) return;
    }
    // Nothing may leave a slot into the event loop: it goes to the program's exception handler.
    const TCustomFFmpegVCL* outer = std::exchange(TimerJobOwner, this);
    try {
        StartJob(job);
    } catch (...) {
        if (!FTimerJobException) FTimerJobException = std::current_exception();
    }
    TimerJobOwner = outer;
    {
        // A job stopped meanwhile ran nothing, so no report of it armed the timer for the next.
        TComponentGuard g(FLock.get());
        ArmStartTimer();
    }
    if (std::exception_ptr e = std::exchange(FTimerJobException, nullptr)) HandToExceptionHook(e);
}

void TCustomFFmpegVCL::StartJob(TFFmpeg* job) {
    job->ProgressInterval = static_cast<int64_t>(ProgressInterval()) * 1000;
    job->SetLogLevel(EngineLevel(LogLevel()));
    job->ThreadCount = FRun->CodecThreads();
    if (FRun->ThreadCount() <= 0) {
        // A job stopped since it was taken reports from its own thread: it neither runs nor takes this
        // thread's id, which would route this thread's later library lines to it.
        if (!job->CanStart()) return;
        job->ThreadID = CurrentThreadID();
        job->Start(false, ThreadPriority());
        return;
    }
    TFFmpegThread* thread = job->Start(true, ThreadPriority());
    if (!thread) return;
    // Known before the job's first log line.
    job->ThreadID = thread->ThreadID();
    // Started while the queue is paused: it waits at its start.
    if (FPaused) job->Pause();
    thread->Resume();
}

void TCustomFFmpegVCL::Stop() {
    TComponentGuard g(FLock.get());
    FRun->StopTaking();
    FDueStarts = 0;
    FreeStartTimer();
    FPaused = false;
    for (int i = 0; i < FJobs->Count(); ++i) FJobs->GetItem(i)->Stop();
}

void TCustomFFmpegVCL::Pause() {
    TComponentGuard g(FLock.get());
    FPaused = true;
    for (int i = 0; i < FJobs->Count(); ++i) FJobs->GetItem(i)->Pause();
}

void TCustomFFmpegVCL::Resume() {
    TComponentGuard g(FLock.get());
    FPaused = false;
    for (int i = 0; i < FJobs->Count(); ++i) FJobs->GetItem(i)->Resume();
}

void TCustomFFmpegVCL::SetLogLevel(TLogLevel Value) {
    FLogLevel = Value;
    if (!LibrariesLoaded()) return;
    lav::av_log_set_level(EngineToLibraryLogLevel(EngineLevel(Value)));
    MediaLogThreshold = LibraryToEngineLogLevel(lav::av_log_get_level());
}

void TCustomFFmpegVCL::SetProgressInterval(int Value) {
    FProgressInterval = Value <= 100 ? 100 : Value;
}

std::string TCustomFFmpegVCL::GetVersion() const {
    return "2.2a";
}

// ---- events ----

TBeforeHookEvent TCustomFFmpegVCL::OnBeforeHook() const {
    std::lock_guard<std::mutex> g(FHookLock);
    return FOnBeforeHook;
}
void TCustomFFmpegVCL::SetOnBeforeHook(TBeforeHookEvent Handler) {
    std::lock_guard<std::mutex> g(FHookLock);
    FOnBeforeHook = std::move(Handler);
}
TCustomHookEvent TCustomFFmpegVCL::OnCustomHook() const {
    std::lock_guard<std::mutex> g(FHookLock);
    return FOnCustomHook;
}
void TCustomFFmpegVCL::SetOnCustomHook(TCustomHookEvent Handler) {
    std::lock_guard<std::mutex> g(FHookLock);
    FOnCustomHook = std::move(Handler);
}
TExceptionHook TCustomFFmpegVCL::ExceptionHook() const {
    std::lock_guard<std::mutex> g(FHookLock);
    return FExceptionHook;
}
void TCustomFFmpegVCL::SetExceptionHook(TExceptionHook Hook) {
    std::lock_guard<std::mutex> g(FHookLock);
    FExceptionHook = std::move(Hook);
}

TLogEvent TCustomFFmpegVCL::OnLog() const {
    TComponentGuard g(FLock.get());
    return FOnLog;
}
void TCustomFFmpegVCL::SetOnLog(TLogEvent Handler) {
    TComponentGuard g(FLock.get());
    FOnLog = std::move(Handler);
    FHasLog = static_cast<bool>(FOnLog);
}
TProgressEvent TCustomFFmpegVCL::OnProgress() const {
    TComponentGuard g(FLock.get());
    return FOnProgress;
}
void TCustomFFmpegVCL::SetOnProgress(TProgressEvent Handler) {
    TComponentGuard g(FLock.get());
    FOnProgress = std::move(Handler);
    FHasProgress = static_cast<bool>(FOnProgress);
}
TTerminateEvent TCustomFFmpegVCL::OnTerminate() const {
    TComponentGuard g(FLock.get());
    return FOnTerminate;
}
void TCustomFFmpegVCL::SetOnTerminate(TTerminateEvent Handler) {
    TComponentGuard g(FLock.get());
    FOnTerminate = std::move(Handler);
}

// ---- dispatchers ----

void TCustomFFmpegVCL::DoBeforeHook(TCustomFFmpeg* Sender, int64_t APTS, THookAction& AHookAction) {
    TBeforeHookEvent handler = OnBeforeHook();
    if (!handler) return;
    TEventScope scope(this);
    handler(IndexOf(Sender), APTS, AHookAction);
}

void TCustomFFmpegVCL::DoCustomHook(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                    bool& AUpdate, bool& AStopHook) {
    TCustomHookEvent handler = OnCustomHook();
    if (!handler) return;
    TEventScope scope(this);
    handler(IndexOf(Sender), ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomFFmpegVCL::DoLog(TCustomFFmpeg* Sender, int ALevel, const std::string& AMsg) {
    if (!FHasLog.load()) return;
    TComponentGuard g(FLock.get());
    // A copy: the handler may assign another one.
    TLogEvent handler = FOnLog;
    if (!handler) return;
    TEventScope scope(this);
    handler(IndexOf(Sender), LogLevelOf(ALevel), AMsg);
}

void TCustomFFmpegVCL::DoProgress(TCustomFFmpeg* Sender, int AFrameNumber, int AFPS, int ACurrentDuration,
                                  float AQuality, float ABitRate, int64_t ACurrentSize,
                                  int ATotalOutputDuration) {
    if (!FHasProgress.load()) return;
    TComponentGuard g(FLock.get());
    TProgressEvent handler = FOnProgress;
    if (!handler) return;
    TEventScope scope(this);
    handler(IndexOf(Sender), AFrameNumber, AFPS, ACurrentDuration, AQuality, ABitRate, ACurrentSize,
            ATotalOutputDuration);
}

void TCustomFFmpegVCL::DoTerminate(TCustomFFmpeg* Sender) {
    // A handler's exception waits until the job is counted and the queue has gone on.
    std::exception_ptr handlerError;
    auto raise = [&](const TTerminateEvent& Handler, int Index, bool Finished, bool Failed,
                     const std::string& Message) {
        if (!Handler) return;
        TEventScope scope(this);
        try {
            Handler(Index, Finished, Failed, Message);
        } catch (...) {
            if (!handlerError) handlerError = std::current_exception();
        }
    };
    bool allDone = false;
    {
        TComponentGuard g(FLock.get());
        // A job that ran let its files go before it reported: another set-up may take them from now on.
        // They are read where no set-up can change them meanwhile, during a run or on this component's
        // thread; any other report is that of a job stopped before it started, which holds them still.
        if (FRun->Active() || std::this_thread::get_id() == FOwnerThread) FJobs->ForgetFreedFiles(Sender);
        // Copies: a handler may assign another one.
        raise(TTerminateEvent(FOnTerminate), IndexOf(Sender), Sender->Finished(), Sender->ExceptionRaised(),
              Sender->ExceptionMessage());
        bool heldPlace = false;
        if (FRun->CountReport(Sender, heldPlace)) {
            if (heldPlace) StartNext();
            // A job that could not start reported inside StartNext, and may have ended the run there.
            allDone = FRun->EndWhenAllReported([&] {
                // Nothing is left to start.
                FDueStarts = 0;
                FreeStartTimer();
                raise(TTerminateEvent(FOnTerminate), -1, true, false, "");
            });
        }
    }
    // Waits for the outermost release when a refused start raised the all-done call under the lock.
    if (allDone) ClearLogBuffers();
    if (handlerError) PassOnHandlerException(handlerError);
}

void TCustomFFmpegVCL::PassOnHandlerException(std::exception_ptr E) {
    if (TimerJobOwner == this) {
        if (!FTimerJobException) FTimerJobException = E;
        return;
    }
    // On a job's own thread it ends at the thread's entry; the process goes on.
    std::fprintf(stderr, "Zelk Converter: a terminate handler failed: %s\n", ExceptionText(E).c_str());
    std::rethrow_exception(E);
}

void TCustomFFmpegVCL::HandToExceptionHook(std::exception_ptr E) {
    TExceptionHook hook = ExceptionHook();
    if (hook) {
        try {
            hook(E);
            return;
        } catch (...) {
            E = std::current_exception();
        }
    }
    std::fprintf(stderr, "Zelk Converter: %s\n", ExceptionText(E).c_str());
}

void TCustomFFmpegVCL::BindJobEvents(TFFmpeg& Job) {
    Job.OnProgress = [this](TCustomFFmpeg* Sender, int AFrameNumber, int AFPS, int ACurrentDuration,
                            float AQuality, float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration) {
        DoProgress(Sender, AFrameNumber, AFPS, ACurrentDuration, AQuality, ABitRate, ACurrentSize,
                   ATotalOutputDuration);
    };
    Job.OnTerminate = [this](TCustomFFmpeg* Sender) { DoTerminate(Sender); };
}
