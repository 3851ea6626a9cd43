#pragma once
// The converter component: a queue of conversion jobs, each one transcoding engine, the two option
// records that describe a job, the job set-up from them, and the routing of the media libraries' log
// lines to the job whose thread logged them.
//
// Threads and locks:
// - Every public operation is called on the thread that created the component (the main thread);
//   Stop may also be called from any other thread, inside an event too.
// - All events of a job are raised on the thread that runs it (its worker thread; the main thread in
//   main-thread mode; a short-lived thread for the report of a job stopped before it started); library
//   log lines on the thread that logged them. The component never switches threads.
// - OnLog, OnProgress and OnTerminate are raised while the component's lock is held, so they never
//   overlap for one component; OnBeforeHook and OnCustomHook are raised without it.
// - A component's lock comes after CodecLock, the engine's (see CodecLock.h); the order of the
//   component's own locks is in ZelkConverterInternal.h. So a handler raised under the component's
//   lock must not call the probe or the media libraries (they take CodecLock), must not wait for the
//   main thread (the main thread may be waiting for the lock), must not set jobs up or unload the
//   libraries (AddJob opens a file, and the set-up lock comes before CodecLock) and must not remove
//   or clear jobs or destroy the component, since a job's destruction waits for the job's own
//   report: AddJob, RemoveJob and ClearJobs raise Exception there, and a destruction there ends the
//   program with that text (a destructor cannot raise).
// - Jobs are added, given outputs, removed and cleared only while no run is under way: from the Start
//   that began a run until its all-done call has returned, AddJob, SetJobOutput, RemoveJob and
//   ClearJobs raise Exception.
#include "AVProbe.h"
#include "DateTime.h"
#include "FFmpeg.h"
#include "Graphics.h"

#include <QObject>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QTimer;

// The engine and library level of a message is the ordinal minus 1 (-1 to 3).
enum TLogLevel { llQuiet, llError, llInfo, llDebug, llAll };
// The worker threads' priorities, tpIdle to tpNormal.
using TConvertPriority = TThreadPriority;

// ---- option records ----

// A fixed text: zero-terminated inside its array, or the whole array when it holds no zero.
template <size_t N> std::string GetFixedText(const std::array<char, N>& A) {
    return std::string(A.data(), strnlen(A.data(), N));
}
// The number of bytes of S that fit into Max without cutting a UTF-8 character.
size_t FixedTextLength(const std::string& S, size_t Max);
// Copies as much of S as fits (at a character boundary) and fills the rest with zeros.
template <size_t N> void SetFixedText(std::array<char, N>& A, const std::string& S) {
    A.fill(0);
    std::memcpy(A.data(), S.data(), FixedTextLength(S, N));
}

// One job's input; a number field below its range means "not set".
struct TInputOptions {
    std::string FileName;   // '' takes AddJob's file-name argument
    std::string FormatName; // forced input format; '' detects
    int32_t StartTimeMs = -1;
    int32_t ProgramId = -1;
    std::string ExtOptions; // engine options, one "name=value" per line
    friend bool operator==(const TInputOptions&, const TInputOptions&) = default;
};
void InitInputOptions(TInputOptions& R);

// One job's output; integer fields -1 and float fields -1.0 keep the engine's default.
struct TOutputOptions {
    std::string FileName;  // '' takes SetJobOutput's file-name argument
    std::string Extension; // the caller's own note; not read here
    std::string FormatName;
    int32_t PacketSize = -1;
    int32_t MuxRate = -1;
    float MuxDelay = -1.0f;   // seconds
    float MuxPreload = -1.0f; // seconds
    std::string AudioCodec;
    bool DisableAudio = false;
    int32_t AudioVolume = -1; // 256 = unchanged
    int32_t AudioChannels = -1;
    int32_t AudioSampleRate = -1;
    int32_t AudioBitRate = -1;
    int32_t AudioBitRateTolerance = -1;
    std::string AudioLanguage;
    int32_t AudioSyncMethod = 0;
    std::string AudioTag;
    std::string VideoCodec;
    bool DisableVideo = false;
    std::string FrameRate;
    std::string FrameSize;
    std::string AspectRatio;
    int32_t CropTop = -1, CropBottom = -1, CropLeft = -1, CropRight = -1;
    int32_t PadTop = -1, PadBottom = -1, PadLeft = -1, PadRight = -1;
    TColor PadColor = 0;
    int32_t GopSize = -1;
    int32_t VideoBitRate = -1;
    int32_t MaxRate = -1;
    int32_t MinRate = -1;
    int32_t BitRateTolerance = -1;
    int32_t BufferSize = -1;
    int32_t VideoSyncMethod = -1;
    std::string VideoTag;
    std::string VideoFilters;
    bool DisableSubtitle = false;
    std::string SubtitleLanguage;
    bool CopyTimestamp = false;
    int32_t DurationMs = -1;
    double Timestamp = -1.0; // local TDateTime; 0 = the moment of set-up, < 0 = not set
    int32_t Year = -1;
    int32_t Track = -1;
    std::array<char, 512> Title{};
    std::array<char, 512> Author{};
    std::array<char, 512> Copyright{};
    std::array<char, 512> Comment{};
    std::array<char, 512> Album{};
    std::array<char, 32> Genre{};
    int32_t Target = 0;       // 1 "vcd", 2 "svcd", 3 "dvd"
    int32_t TargetNorm = 0;   // 1 "pal", 2 "ntsc", else "auto"
    int32_t FallbackNorm = 1; // 1 "pal", else "ntsc"
    bool UseCustomHook = false;
    bool UseBeforeHook = false;
    std::string HookPeriods; // "start-end,start-end" in milliseconds
    std::string ExtOptions;
    friend bool operator==(const TOutputOptions&, const TOutputOptions&) = default;
};
void InitOutputOptions(TOutputOptions& R);

// ---- component events: the job's index first (-1 for the all-done call and unattributed lines) ----
using TBeforeHookEvent = std::function<void(int AIndex, int64_t APTS, THookAction& AHookAction)>;
using TCustomHookEvent = std::function<void(int AIndex, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                            bool& AUpdate, bool& AStopHook)>;
using TLogEvent = std::function<void(int AIndex, TLogLevel ALogLevel, const std::string& AMsg)>;
using TProgressEvent =
    std::function<void(int AIndex, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                       float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration)>;
using TTerminateEvent =
    std::function<void(int AIndex, bool AFinished, bool AException, const std::string& AMessage)>;
// The program's exception handler: takes an exception that a terminate handler raised in main-thread
// mode, after the queue has gone on.
using TExceptionHook = std::function<void(std::exception_ptr E)>;

// ---- a refused set-up step ----
// What made AddJob or SetJobOutput refuse: the step that was refused, or what the process ran short of.
enum class TRefusalKind {
    None,             // nothing refused since the component was made or its jobs were cleared
    NotLoaded,        // the media libraries are not loaded (also a failed LoadLibraries)
    InputRefused,     // the input could not be opened, or its record or option lines were refused
    OutputRefused,    // the output could not be made, or its record or option lines were refused
    OutOfMemory,      // an allocation of this process failed
    OutOfDescriptors, // the process or the system had no file descriptor left
};
// A refusal: its kind, the library's result code behind it (0 without one) and its text.
struct TSetupRefusal {
    TRefusalKind Kind = TRefusalKind::None;
    int Code = 0;
    std::string Text;
    friend bool operator==(const TSetupRefusal&, const TSetupRefusal&) = default;
};
// The refusal of Step (InputRefused or OutputRefused) with the library's Code and Text; a code that
// says no descriptor was left makes it a shortage, whichever step met it. For the probe's failures too.
TSetupRefusal StepRefusal(TRefusalKind Step, int Code, std::string Text);

// ---- the processors a run's jobs share ----
// The processors this process may run on (its affinity mask), at least 1.
int ProcessorsOfProcess();
// The codec thread count each job of a run gets, for Start's ThreadCount and the run's Jobs on
// Processors: a job alone (one at a time on the main thread, or one worker) takes the libraries'
// own count (0); jobs side by side share the processors, at least 1 and at most 16 threads each.
int CodecThreadShare(int Processors, int ThreadCount, int Jobs);

class TCustomFFmpegVCL;
class TComponentLock;
class TQueueRun;

// ---- one job ----
class TFFmpeg : public TCustomFFmpeg {
  public:
    TFFmpeg();
    ~TFFmpeg() override;

    // Position in the component's list, -1 until added: the AIndex of every event of the job.
    std::atomic<int> Index{-1};
    // Tag of the thread that runs the job (CurrentThreadID), 0 before its start or when no worker
    // thread was made; never reset when the job ends.
    std::atomic<uint64_t> ThreadID{0};
    // Copies of the records given to AddJob and SetJobOutput.
    TInputOptions InputOptions;
    TOutputOptions OutputOptions;
    // Attached read-only to the job's last opened input.
    TAVProbe* Probe() const { return FProbe.get(); }

    void SetInputOptions(const TInputOptions& R);
    void SetOutputOptions(const TOutputOptions& R);
    void ResetInputOptions();
    void ResetOutputOptions();
    // "name=value" lines (LF, CR or CR LF) through the option dispatcher; a line without "=" passes
    // an empty value.
    void ApplyOptionText(const std::string& Text);

  private:
    std::unique_ptr<TAVProbe> FProbe;
};

// ---- the component's owning job list ----
class TFFmpegList {
  public:
    // Changes of the list take Lock (nullptr: none, at design time).
    explicit TFFmpegList(TComponentLock* Lock);
    ~TFFmpegList();
    TFFmpegList(const TFFmpegList&) = delete;
    TFFmpegList& operator=(const TFFmpegList&) = delete;

    // Raises EListError for a bad index.
    TFFmpeg* GetItem(int I) const;
    TFFmpeg* operator[](int I) const { return GetItem(I); }
    int GetCount() const;
    int Count() const { return GetCount(); }
    // Appends, sets the job's Index, returns it.
    int Add(std::unique_ptr<TFFmpeg> Job);
    // The first job in list order whose ThreadID is ID; nullptr when none.
    TFFmpeg* FindByThreadID(uint64_t ID) const;
    // Frees job I (a running job is stopped and waited for); the jobs behind it move forward.
    void Delete(int I);
    // Frees every job in list order, then empties the list.
    void Clear();
    // Notes that listed Job writes File (its inputs are noted as it is added).
    void NoteOutput(const TFFmpeg* Job, const TFileIdentity& File);
    // Forgets the files Job let go, as a job does at the end of its run. The caller sees to it that
    // nothing changes Job's files meanwhile.
    void ForgetFreedFiles(const TCustomFFmpeg* Job);
    // Whether a listed job but Skip writes (Written) or reads File; Name then tells the user which job:
    // for a file it writes its input, for one it reads that input, as the job named them. Only the
    // notes are read, never a job, so any thread may ask while the jobs run.
    bool FindFileUser(const TFileIdentity& File, bool Written, std::string& Name,
                      const TFFmpeg* Skip = nullptr) const;
    // Whether a listed job reads or writes File, by the same notes: a job whose run has ended holds
    // nothing.
    bool HoldsFile(const TFileIdentity& File) const;

  private:
    struct TJobFile {
        TFileIdentity File;
        const TFFmpeg* Job;
        bool Written;
        std::string Name;
    };
    TComponentLock* FLock;
    std::vector<std::unique_ptr<TFFmpeg>> FItems;
    std::vector<TJobFile> FFiles;
};

// ---- the component ----
class TCustomFFmpegVCL : public QObject {
    Q_OBJECT

  public:
    // Designing: the component sits in a designer; no lock, no registry entry, no libraries.
    explicit TCustomFFmpegVCL(QObject* AOwner = nullptr, bool Designing = false);
    // Stops every job and waits for it; a job that never started is freed without reporting.
    ~TCustomFFmpegVCL() override;

    bool Designing() const { return FDesigning; }

    // Loads the media libraries once as a set, installs the log callback and sets the library level;
    // False with LastError on failure.
    bool LoadLibraries(const std::string& Folder, bool Versioned);
    // Raises Exception while any live converter holds a job or its probe a file, which would call into
    // the unloaded libraries when they go.
    void UnloadLibraries();

    // A new job with its input opened: its index, or -1 with LastError (also while the media libraries
    // are not loaded, and for a file that a job of any live converter writes, its set-up having made or
    // taken it as its output). Options may be nullptr; an empty Options->FileName is filled in. Raises
    // Exception during a run and inside the component's events.
    int AddJob(const std::string& FileName, TInputOptions* Options);
    // Gives job Index its output: False with LastError, also for a file (by device and inode) that a
    // job of any live converter writes or that another job reads. A bad index raises EListError; a run
    // under way raises Exception.
    bool SetJobOutput(int Index, const std::string& FileName, TOutputOptions* Options);
    // Raises EListError for a bad index.
    void RemoveJob(int Index);
    // Frees every job, empties LastError; then removes the files jobs left to remove but could not.
    void ClearJobs();

    // Milliseconds from a main-thread job's start being due until the start timer starts it.
    static constexpr int StartTimerInterval = 100;

    // Begins a run of the jobs that can still start (neither started nor stopped nor ended); the others
    // are skipped. ThreadCount > 0: up to that many at once on worker threads; <= 0: one at a time on
    // this thread, each from a one-shot timer of the event loop. Each job of the run reports once, then
    // comes OnTerminate(-1, true, false, ""). With no job that can start, or while a run is under way
    // (every job that can start belongs to it), nothing happens.
    void Start(int ThreadCount);
    // No further start; running jobs are asked to stop, never-started ones report. Nothing waits.
    // Also ends a pause. The all-done call follows only when a run is under way.
    void Stop();
    // Holds the worker-thread jobs where they are and the queue with them: a job started meanwhile
    // waits at its start, a job at its end waits before its report. A main-thread job is not affected.
    void Pause();
    void Resume();

    TLogLevel LogLevel() const { return FLogLevel.load(); }
    void SetLogLevel(TLogLevel Value);
    // Milliseconds, never below 100.
    int ProgressInterval() const { return FProgressInterval.load(); }
    void SetProgressInterval(int Value);
    TConvertPriority ThreadPriority() const { return FThreadPriority.load(); }
    void SetThreadPriority(TConvertPriority Value) { FThreadPriority = Value; }
    std::string GetVersion() const;
    std::string Version() const { return GetVersion(); }
    const std::string& About() const { return FAbout; }
    void SetAbout(const std::string& Value) { FAbout = Value; }
    const std::string& LastError() const { return FLastRefusal.Text; }
    // The last failure of LoadLibraries, AddJob or SetJobOutput as a kind, the library's result code
    // and LastError's text; a failed allocation is OutOfMemory with AVERROR(ENOMEM), while the
    // library's own "Cannot allocate memory" stays the step's refusal. Emptied by ClearJobs.
    const TSetupRefusal& LastRefusal() const { return FLastRefusal; }
    // The component's own probe, for looking at files before they become jobs.
    TAVProbe* Probe() const { return FProbe.get(); }
    TFFmpegList& Jobs() { return *FJobs; }
    const TFFmpegList& Jobs() const { return *FJobs; }

    // Events: a handler can be set or cleared at any time.
    TBeforeHookEvent OnBeforeHook() const;
    void SetOnBeforeHook(TBeforeHookEvent Handler);
    TCustomHookEvent OnCustomHook() const;
    void SetOnCustomHook(TCustomHookEvent Handler);
    TLogEvent OnLog() const;
    void SetOnLog(TLogEvent Handler);
    TProgressEvent OnProgress() const;
    void SetOnProgress(TProgressEvent Handler);
    TTerminateEvent OnTerminate() const;
    void SetOnTerminate(TTerminateEvent Handler);
    // Without a hook the exception's text goes to the program's standard error.
    TExceptionHook ExceptionHook() const;
    void SetExceptionHook(TExceptionHook Hook);

    // Dispatchers bound to each job's engine events; Sender is the job (DoLog also takes nullptr, for
    // a library line of a thread that runs none of this component's jobs).
    virtual void DoBeforeHook(TCustomFFmpeg* Sender, int64_t APTS, THookAction& AHookAction);
    virtual void DoCustomHook(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                              bool& AUpdate, bool& AStopHook);
    virtual void DoLog(TCustomFFmpeg* Sender, int ALevel, const std::string& AMsg);
    virtual void DoProgress(TCustomFFmpeg* Sender, int AFrameNumber, int AFPS, int ACurrentDuration,
                            float AQuality, float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration);
    virtual void DoTerminate(TCustomFFmpeg* Sender);

    // Drops the unfinished library lines of every thread (for all components).
    static void ClearLogBuffers();

  protected:
    // Leaves the registry, stops every job and waits for it, frees the probe; once. The most derived
    // class calls it first in its destructor, so no job's event reaches a half-destroyed object.
    void BeforeDestruction();
    // The caller holds the component's lock.
    void StartNext();
    void StartTimerFired(QTimer* Sender);
    void StartJob(TFFmpeg* Job);
    // True from the Start that began a run until its all-done call has returned.
    bool RunUnderWay() const;

  private:
    friend void DispatchLogLine(TCustomFFmpegVCL* Component, uint64_t ThreadID, int Level,
                                const std::string& Line);

    // Raises Exception when this thread is inside one of this component's events; Why ends the text.
    void CheckNotInOwnEvent(const char* What, const char* Why) const;
    // Raises Exception while a run is under way.
    void CheckNoRun(const char* What) const;
    // A terminate handler's exception once the queue went on: to the timer slot in main-thread mode,
    // else logged and passed on to the job's thread.
    void PassOnHandlerException(std::exception_ptr E);
    void BindJobEvents(TFFmpeg& Job);
    // The refusal of Step from a set-up step's exception.
    void KeepFailure(const std::exception& E, TRefusalKind Step);
    // Whether a job of this or another live converter (but Skip) writes (Written) or reads File, with
    // the name the refusal gives it (TFFmpegList::FindFileUser). The caller holds no component's lock.
    bool FindFileUserAnywhere(const TFileIdentity& File, bool Written, std::string& Name,
                              const TFFmpeg* Skip = nullptr) const;
    // A job, or a file of the probe, that the libraries must outlive.
    bool HoldsLibraryObjects() const;
    // The one start timer, for the first due start, when none is armed (from any thread).
    void ArmStartTimer();
    // From any thread: a timer is stopped on its own thread.
    void FreeStartTimer();
    void HandToExceptionHook(std::exception_ptr E);

    const bool FDesigning;
    const std::thread::id FOwnerThread;    // where the start timers live
    std::unique_ptr<TComponentLock> FLock; // not made at design time
    std::string FAbout;
    TSetupRefusal FLastRefusal;
    std::atomic<TLogLevel> FLogLevel{llInfo};
    std::atomic<int> FProgressInterval{500};
    std::atomic<TConvertPriority> FThreadPriority{tpNormal};
    // The run under way or the last one.
    std::unique_ptr<TQueueRun> FRun;
    bool FPaused = false;
    // Main-thread mode: starts asked for that the start timer has yet to make.
    int FDueStarts = 0;
    QTimer* FStartTimer = nullptr;
    // Where a terminate handler's exception waits while a timer-started job runs (main thread only).
    std::exception_ptr FTimerJobException;

    TBeforeHookEvent FOnBeforeHook;
    TCustomHookEvent FOnCustomHook;
    TLogEvent FOnLog;
    TProgressEvent FOnProgress;
    TTerminateEvent FOnTerminate;
    TExceptionHook FExceptionHook;
    std::atomic<bool> FHasLog{false}, FHasProgress{false};
    bool FDestroyed = false;
    mutable std::mutex FHookLock; // the two hook handlers and the exception hook

    std::unique_ptr<TAVProbe> FProbe;
    std::unique_ptr<TFFmpegList> FJobs;
};

// The published form; adds nothing.
class TZelkConverter : public TCustomFFmpegVCL {
    Q_OBJECT

  public:
    using TCustomFFmpegVCL::TCustomFFmpegVCL;
    ~TZelkConverter() override { BeforeDestruction(); }
};

// ---- job set-up steps ----
// Seconds since 1970 UTC of a local date-time; the exact inverse of UnixTimeToLocalDateTime.
int64_t LocalDateTimeToUnix(TDateTime DateTime);
// "start-end" items in milliseconds, separated by ","; the valid ones become the job's hook ranges.
void ParsePTSPeriods(TCustomFFmpeg& Job, const std::string& Text);
// The record's fields through the engine's setters and named options, in their fixed order.
void ApplyOutputOptions(TCustomFFmpeg& Job, const TOutputOptions& R);
// The record's target preset with its norm and fallback norm.
void ApplyTargetOptions(TCustomFFmpeg& Job, const TOutputOptions& R);

// ---- library log routing ----
// The callback installed with av_log_set_callback: assembles each thread's pieces into lines and
// hands each line to every live component. Never throws.
void MediaLogCallback(void* Avcl, int Level, const char* Fmt, va_list Args) noexcept;
// Raises Line as OnLog of the component's job that runs on thread ThreadID, else with index -1.
void DispatchLogLine(TCustomFFmpegVCL* Component, uint64_t ThreadID, int Level, const std::string& Line);
