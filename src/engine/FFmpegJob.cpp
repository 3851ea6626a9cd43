// Life cycle and control of one job: creation, release, start, stop, pause, the job body.
#include "AVCodecHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "FFmpegRun.h"
#include "FrameHook.h"
#include "LoadFacade.h"
#include "MyUtilHlpr.h"
#include "MyUtils.h"
#include "SysUtils.h"

#include <cfenv>
#include <chrono>
#include <exception>
#include <fpu_control.h>

namespace {
fpu_control_t SavedControlWord = 0;
std::fenv_t SavedFloatEnv;

constexpr int OptionMaskOfType(int Type) {
    switch (Type) {
    case AVMEDIA_TYPE_VIDEO:
        return AV_OPT_FLAG_VIDEO_PARAM;
    case AVMEDIA_TYPE_AUDIO:
        return AV_OPT_FLAG_AUDIO_PARAM;
    case AVMEDIA_TYPE_SUBTITLE:
        return AV_OPT_FLAG_SUBTITLE_PARAM;
    default:
        return 0;
    }
}
} // namespace

void InitializeEngineUnit() {
    std::fegetenv(&SavedFloatEnv);
    _FPU_GETCW(SavedControlWord);
    fpu_control_t cw = 0x133F;
    _FPU_SETCW(cw);
    std::fesetround(FE_TONEAREST);
}

void FinalizeEngineUnit() {
    CodecLock().Enter();
    CodecLock().Leave();
    _FPU_SETCW(SavedControlWord);
    std::fesetenv(&SavedFloatEnv);
    ClearLoadError();
    FinalizeFrameHookUnit();
}

void TEngineThread::Execute() {
    if (!FEngine) return;
    struct UserGuard {
        TCustomFFmpeg* E;
        ~UserGuard() { E->FUsers--; }
    } guard{FEngine};
    Serve(*FEngine);
}

void TFFmpegThread::Serve(TCustomFFmpeg& Engine) {
    Engine.RunJob();
}

void TDoTerminateThread::Serve(TCustomFFmpeg& Engine) {
    Engine.DoTerminate();
}

TCustomFFmpeg::TCustomFFmpeg() : FState(std::make_unique<TJobState>()) {
    ResetOptions();
}

TCustomFFmpeg::~TCustomFFmpeg() {
    StopAndWait();
    FreeAll();
}

void TCustomFFmpeg::StopAndWait() {
    RequestStop();
    // Nothing is released while a thread still uses the engine.
    while (FUsers.load() > 0) Sleep(100);
    std::vector<std::unique_ptr<TThread>> threads;
    {
        std::lock_guard<std::mutex> g(FJobLock);
        threads.swap(FThreads);
    }
    threads.clear();
}

TFFmpegThread* TCustomFFmpeg::JobThread() const {
    std::lock_guard<std::mutex> g(FJobLock);
    return FJobThread;
}

void TCustomFFmpeg::Log(int Level, const std::string& Msg) {
    if (Level <= Verbose && OnLog) OnLog(this, Level, Msg);
}

void TCustomFFmpeg::LogF(int Level, const char* Fmt, ...) {
    if (Level > Verbose || !OnLog) return;
    va_list ap;
    va_start(ap, Fmt);
    std::string s = FormatV(Fmt, ap);
    va_end(ap);
    OnLog(this, Level, s);
}

void TCustomFFmpeg::InitContexts() {
    if (!LibrariesLoaded()) return;
    FreeAll();
    ResetOptions();
    FRunning = false;
    FStopRequested = false;
    FFinished = false;
    FTerminated = false;
    FTerminateRequested = false;
    TotalOutputDuration = -1;
    for (int t = 0; t < CODEC_TYPE_COUNT; ++t) {
        CodecContextPtr c(lav::avcodec_alloc_context3(nullptr));
        if (!c) continue;
        c->codec_type = static_cast<AVMediaType>(t);
        // The per-kind defaults of the old contexts (video bit rate 200000, not the audio 128000).
        if (int mask = OptionMaskOfType(t)) lav::av_opt_set_defaults2(c.get(), mask, mask);
        CodecOptionContexts[static_cast<size_t>(t)] = std::move(c);
    }
    FormatOptionContext.reset(lav::avformat_alloc_context());
}

void TCustomFFmpeg::FreeAll() {
    if (!LibrariesLoaded()) return;
    for (auto& c : CodecOptionContexts) c.reset();
    FormatOptionContext.reset();
    ScalerOptionValues.clear();

    // The run's open codecs close before the files free their contexts; each file's record releases
    // what it holds in its own order.
    TranscodeCleanup();
    FState->Outputs.clear();
    FState->Inputs.clear();

    IntraMatrix = nullptr;
    InterMatrix = nullptr;
    FState->Statistics = {};
    VStatsFileName = nullptr;
    OptionNames.clear();
    PendingCodecOptions.clear();
    PendingFormatOptions.clear();
    VideoCodecName = nullptr;
    AudioCodecName = nullptr;
    SubtitleCodecName = nullptr;
    VideoStandard = nullptr;
    VideoRcOverride = nullptr;
    AudioLanguage.clear();
    SubtitleLanguage.clear();

    FState->Hook.Release();

    FState->Scratch = {};
}

TJobInput& TCustomFFmpeg::JobInput(int Index) const {
    return *FState->Inputs[static_cast<size_t>(Index)];
}

TJobOutput& TCustomFFmpeg::JobOutput(int Index) const {
    return *FState->Outputs[static_cast<size_t>(Index)];
}

int TCustomFFmpeg::InputCount() const {
    return static_cast<int>(FState->Inputs.size());
}

int TCustomFFmpeg::OutputCount() const {
    return static_cast<int>(FState->Outputs.size());
}

bool TCustomFFmpeg::HasInput(int Index) const {
    return Index >= 0 && Index < InputCount();
}

bool TCustomFFmpeg::HasOutput(int Index) const {
    return Index >= 0 && Index < OutputCount();
}

const AVFormatContext* TCustomFFmpeg::InputContext(int Index) const {
    return HasInput(Index) ? JobInput(Index).Context.get() : nullptr;
}

void TCustomFFmpeg::ReportRefusedStart(const std::string& Msg) {
    FreeAll();
    Log(-1, Msg);
    FExceptionRaised = true;
    FExceptionMessage = Msg;
    DoTerminate();
}

TFFmpegThread* TCustomFFmpeg::Start(bool UseThread, TThreadPriority Priority) {
    if (!CanStart()) return nullptr;
    if (OutputCount() <= 0) {
        ReportRefusedStart("Must supply at least one output file");
        return nullptr;
    }
    if (InputCount() == 0) {
        ReportRefusedStart("Must supply at least one input file");
        return nullptr;
    }
    FRunning = true;
    FStopRequested = false;
    FFinished = false;
    FTerminated = false;
    if (!UseThread) {
        RunJob();
        return nullptr;
    }
    auto thread = std::make_unique<TFFmpegThread>(this);
    thread->SetPriority(Priority);
    TFFmpegThread* raw = thread.get();
    FUsers++;
    std::lock_guard<std::mutex> g(FJobLock);
    FJobThread = raw;
    FThreads.push_back(std::move(thread));
    return raw;
}

void TCustomFFmpeg::DiscardOutputs() {
    for (auto& out : FState->Outputs) out->File.Discard();
}

void TCustomFFmpeg::DiscardUnwrittenOutputs() {
    for (auto& out : FState->Outputs)
        if (out->PacketCount == 0) out->File.Discard();
}

void TCustomFFmpeg::RunJob() {
    FFinished = false;
    // The release and the single terminate report happen on every way out.
    struct EndGuard {
        TCustomFFmpeg* E;
        ~EndGuard() {
            // A failed job's files would pass for results: a file without its index, a header alone.
            if (std::uncaught_exceptions() > 0) E->DiscardOutputs();
            try {
                E->FreeAll();
                // The report starts the next job of a queue: a paused run ends nothing.
                E->WaitWhilePaused();
            } catch (...) {
            }
            E->DoTerminate();
        }
    } guard{this};
    try {
        // A job started while its queue is paused waits here, before its set-up.
        WaitWhilePaused();
        Transcode();
    } catch (const std::exception& E) {
        std::string msg = E.what();
        DiscardOutputs();
        FFinished = false;
        Log(-1, msg);
        FExceptionRaised = true;
        FExceptionMessage = msg;
    }
}

void TCustomFFmpeg::DoTerminate() {
    // Ended before no longer running: a Stop that finds the job not running then finds it ended too, and
    // never asks for a report of its own.
    FTerminated = true;
    if (FBetweenEndMarks) FBetweenEndMarks();
    FRunning = false;
    FPaused = false;
    {
        std::lock_guard<std::mutex> g(FJobLock);
        FJobThread = nullptr;
    }
    if (OnTerminate) {
        try {
            OnTerminate(this);
        } catch (...) {
            // A handler's failure must not take the job thread down.
        }
    }
}

void TCustomFFmpeg::RequestStop() {
    FStopRequested = true;
    {
        std::lock_guard<std::mutex> g(FPauseLock);
        FPaused = false;
    }
    FPauseCond.notify_all();
    // A job still waiting at its start gate must run to see the request.
    std::lock_guard<std::mutex> g(FJobLock);
    if (FJobThread && !FJobThread->Started()) FJobThread->Resume();
}

void TCustomFFmpeg::Stop() {
    if (FRunning) {
        RequestStop();
        return;
    }
    if (FTerminated || FTerminateRequested.exchange(true)) return;
    auto thread = std::make_unique<TDoTerminateThread>(this);
    thread->SetPriority(tpIdle);
    TDoTerminateThread* raw = thread.get();
    FUsers++;
    {
        std::lock_guard<std::mutex> g(FJobLock);
        FThreads.push_back(std::move(thread));
    }
    raw->Resume();
}

void TCustomFFmpeg::Pause() {
    std::lock_guard<std::mutex> g(FJobLock);
    if (!FJobThread || FStopRequested) return;
    std::lock_guard<std::mutex> p(FPauseLock);
    FPaused = true;
}

void TCustomFFmpeg::Resume() {
    {
        std::lock_guard<std::mutex> g(FJobLock);
        if (FJobThread && !FJobThread->Started()) FJobThread->Resume();
    }
    {
        std::lock_guard<std::mutex> p(FPauseLock);
        FPaused = false;
    }
    FPauseCond.notify_all();
}

void TCustomFFmpeg::WaitWhilePaused() {
    auto released = [this] { return !FPaused.load() || FStopRequested.load(); };
    // Called for every packet: no lock unless paused.
    if (released()) return;
    std::unique_lock<std::mutex> p(FPauseLock);
    FHeldByPause = true;
    const auto heldSince = std::chrono::steady_clock::now();
    FPauseCond.wait(p, released);
    FHeldByPause = false;
    // The report's frames per second count only the time the job ran: its start moves by the hold.
    FState->Report.TimerStart +=
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - heldSince)
            .count();
}
