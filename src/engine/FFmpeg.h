#pragma once
// The transcoding engine: one object is one job, holding the whole state of one run.
//
// Threads: the job runs on its own TFFmpegThread or on the caller's thread. The caller's
// thread touches only StopRequested, the pause state and JobThread (under FJobLock).
// Lock order: CodecLock.h.
// Its public face is its settings, its life cycle and events, and read-only views of its files. What
// only the engine's own files use of a job (its run state, stage by stage), the run's own types and
// the free routines of its stages are in FFmpegRun.h; its frame-hook stage is a unit of its own
// (FFmpegHook.h); the tests reach the rest through their peer (tests/EngineTestPeer.h).
#include "AVFormatHlpr.h"
#include "Bitmap.h"
#include "CodecLock.h"
#include "Exceptions.h"
#include "LibAVHeaders.h"
#include "LibFree.h"
#include "Threads.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

class FFMpegException : public Exception {
  public:
    using Exception::Exception;
};

enum THookAction { haContinue, haIgnore, haStop };

struct THookTimeRange {
    int64_t StartPTS = 0;
    int64_t EndPTS = 0;
};

struct TStreamMap {
    int FileIndex = 0;
    int StreamIndex = 0;
    int SyncFileIndex = 0;
    int SyncStreamIndex = 0;
};

struct TMetaDataMap {
    int OutFile = 0;
    int InFile = 0;
};

// An option that lives in one codec's or one format's own class ("preset" of x264, "scan_offset" of the
// MPEG video encoders, "muxrate" and "preload" of the MPEG muxers): no option context can hold it, so
// it waits as text until a context whose class has it is made. Flags holds AV_OPT_FLAG_ENCODING_PARAM
// and/or AV_OPT_FLAG_DECODING_PARAM: the directions some class takes it in.
struct TPendingOption {
    std::string Name, Value;
    int Flags = 0;
};

constexpr int MAX_FILES = 20;
constexpr int MAX_STREAM_MAPS = 400;
constexpr int MAX_META_DATA_MAPS = 20;
constexpr int CODEC_TYPE_COUNT = 5; // video, audio, data, subtitle, attachment

void InitializeEngineUnit();
void FinalizeEngineUnit();

class TCustomFFmpeg;

// A thread serving one engine; the engine counts it as a user until its body returns.
class TEngineThread : public TThread {
  public:
    explicit TEngineThread(TCustomFFmpeg* Engine) : FEngine(Engine) {}
    ~TEngineThread() override { Shutdown(); }

  protected:
    void Execute() final;
    virtual void Serve(TCustomFFmpeg& Engine) = 0;

  private:
    TCustomFFmpeg* FEngine;
};

// Runs the job.
class TFFmpegThread : public TEngineThread {
  public:
    using TEngineThread::TEngineThread;

  protected:
    void Serve(TCustomFFmpeg& Engine) override;
};

// Reports the end of a job that never started.
class TDoTerminateThread : public TEngineThread {
  public:
    using TEngineThread::TEngineThread;

  protected:
    void Serve(TCustomFFmpeg& Engine) override;
};

using TEngineBeforeHookEvent =
    std::function<void(TCustomFFmpeg* Sender, int64_t APTS, THookAction& AHookAction)>;
using TEngineCustomHookEvent = std::function<void(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber,
                                                  int64_t APTS, bool& AUpdate, bool& AStopHook)>;
using TEngineLogEvent = std::function<void(TCustomFFmpeg* Sender, int ALevel, const std::string& AMsg)>;
using TEngineProgressEvent =
    std::function<void(TCustomFFmpeg* Sender, int AFrameNumber, int AFPS, int ACurrentDuration,
                       float AQuality, float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration)>;
using TEngineTerminateEvent = std::function<void(TCustomFFmpeg* Sender)>;

// ---- owners of what the job holds; CodecContextPtr (decoder and option contexts), FramePtr, PacketPtr
// and TLibText are in LibFree.h ----
// An encoder's context. avcodec_free_context frees what the stream builders hand it (the matrices'
// copies, the rate-control overrides, the subtitle header); the two-pass statistics it read are its
// user's to free, and go here once it is closed.
struct EncoderContextFree {
    void operator()(AVCodecContext* Context) const;
};
using EncoderContextPtr = std::unique_ptr<AVCodecContext, EncoderContextFree>;
// An opened input: avformat_close_input frees the context with what the demuxer opened.
using InputContextPtr = std::unique_ptr<AVFormatContext, LibFree<&lav::avformat_close_input>>;
// A format context that opened nothing itself (the option context, an input not opened yet).
using FormatContextPtr = std::unique_ptr<AVFormatContext, LibFree<&lav::avformat_free_context>>;
// An output's context. The writer it writes through is never the context's to close: its output's
// record closes it first (TOutputWriter).
using OutputContextPtr = FormatContextPtr;

// ---- inputs ----
// The text of a library error code for a file (or a call's name); FormatForced tells a header
// that failed to parse from data no demuxer recognised.
std::string OpenErrorText(const std::string& FileName, int ErrorCode, bool FormatForced = false);
// The library's own text for an error code.
std::string LibraryErrorText(int ErrorCode);

// ---- files ----
// A file as the system tells files apart.
struct TFileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    friend bool operator==(const TFileIdentity&, const TFileIdentity&) = default;
};
// The file a name of the file protocol leads to ("file:" in front or not, links followed); False for a
// name of another protocol and for one that leads to no file.
bool FileIdentityOf(const std::string& Name, TFileIdentity& Identity);
// Tries again to remove the files that jobs made and left to remove but whose folder refused (one made
// read-only meanwhile): each only while it is still the file left, unchanged.
void RemoveLeftOutputFiles();

// A job's input and output files, what set-up made of their streams, the run's tables and the job's
// run state (FFmpegRun.h).
struct TJobInput;
struct TJobOutput;
struct TInputStreamCodec;
struct TOutputStreamCodec;
struct TInputStream;
struct TOutputStream;
struct TJobState;

class TCustomFFmpeg {
  public:
    TCustomFFmpeg();
    virtual ~TCustomFFmpeg();
    TCustomFFmpeg(const TCustomFFmpeg&) = delete;
    TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

    // ---- job control ----
    void InitContexts();
    void FreeAll();
    // Worker mode returns the thread still waiting at its start gate; the caller resumes it.
    TFFmpegThread* Start(bool UseThread, TThreadPriority Priority);
    void RunJob();
    void DoTerminate();
    void Stop();
    void Pause();
    void Resume();
    bool Paused() const { return FPaused.load(); }
    // True while the job's thread waits at one of its pause points.
    bool HeldByPause() const { return FHeldByPause.load(); }
    // Asks the job to stop and waits until no thread uses the engine. A subclass calls it first
    // in its own destructor, since the job's events may reach the subclass's members.
    void StopAndWait();
    // Writes the defaults of every setting.
    void ResetOptions();

    // ---- its state, read by the component ----
    bool Running() const { return FRunning.load(); }
    bool StopRequested() const { return FStopRequested.load(); }
    bool Finished() const { return FFinished.load(); }
    bool Terminated() const { return FTerminated.load(); }
    // Neither started, nor ended, nor asked to report without running.
    bool CanStart() const { return !FRunning && !FTerminated && !FTerminateRequested; }
    bool ExceptionRaised() const { return FExceptionRaised; }
    const std::string& ExceptionMessage() const { return FExceptionMessage; }
    const std::string& LastError() const { return FLastError; }
    // The library's result code behind the last failed AddInputFile or AddOutputFile; 0 when the
    // failure had none.
    int LastErrorCode() const { return FLastErrorCode; }
    TFFmpegThread* JobThread() const;

    // ---- events and the progress report ----
    // The least time between two progress events (microseconds), and the output's whole duration the
    // events tell (milliseconds; -1 while unknown).
    int64_t ProgressInterval = 500000;
    int TotalOutputDuration = -1;

    TEngineBeforeHookEvent OnBeforeHook;
    TEngineCustomHookEvent OnCustomHook;
    TEngineLogEvent OnLog;
    TEngineProgressEvent OnProgress;
    TEngineTerminateEvent OnTerminate;

    // Raises OnLog when the level passes the engine's verbosity.
    void Log(int Level, const std::string& Msg);
    void LogF(int Level, const char* Fmt, ...) __attribute__((format(printf, 3, 4)));

    // ---- maps ----
    std::array<TStreamMap, MAX_STREAM_MAPS> StreamMaps{};
    int StreamMapCount = 0;
    std::array<TMetaDataMap, MAX_META_DATA_MAPS> MetaDataMaps{};
    int MetaDataMapCount = 0;

    // ---- option fields ----
    const AVInputFormat* InputFormat = nullptr;
    const AVOutputFormat* OutputFormat = nullptr;
    int FrameWidth = 0, FrameHeight = 0;
    float FrameAspectRatio = 0;
    // Set by an option or a preset rather than taken from an input: it then wins over the aspect a
    // filter chain gives the pictures.
    bool FrameAspectRatioSet = false;
    int FramePixFmt = -1;
    int AudioSampleFmt = -1;
    int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
    std::array<int, 3> PadColor{16, 128, 128};
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    std::array<int, 4> MaxFrames{2147483647, 2147483647, 2147483647, 2147483647};
    AVRational FrameRate{0, 0};
    float VideoQScale = 0;
    TLibBlock<uint16_t> IntraMatrix; // 64 entries, av_malloc'ed
    TLibBlock<uint16_t> InterMatrix;
    TLibText VideoRcOverride;
    int VideoDisable = 0;
    int VideoDiscard = 0;
    TLibText VideoCodecName;
    int VideoCodecTag = 0;
    int SameQuality = 0;
    int Deinterlace = 0;
    int TopFieldFirst = -1;
    int MeThreshold = 0;
    int IntraDcPrecision = 8;
    int LoopInput = 0;
    int LoopOutput = -1;
    int QpHistogram = 0;
    std::string VideoFilters;
    bool UseFilters = false;
    int IntraOnly = 0;
    int AudioSampleRate = 44100;
    float AudioQScale = -99999;
    int AudioDisable = 0;
    int AudioChannels = 2;
    // Set by an option or a preset rather than taken from an input: an encoder that refuses
    // the value then fails the stream instead of getting the nearest one it takes.
    bool AudioSampleRateSet = false;
    bool AudioChannelsSet = false;
    TLibText AudioCodecName;
    int AudioCodecTag = 0;
    std::string AudioLanguage;
    int SubtitleDisable = 0;
    TLibText SubtitleCodecName;
    std::string SubtitleLanguage;
    float MuxPreload = 0.5f;
    float MuxMaxDelay = 0.7f;
    int64_t RecordingTime = INT64_MAX;
    int64_t StartTime = 0;
    int64_t RecordingTimestamp = 0;
    // The recording time (seconds since 1970; 0: none) of an output that gets none from its settings
    // or its input.
    int64_t DefaultRecordingTimestamp = 0;
    int64_t InputTsOffset = 0;
    std::string Title, Author, Copyright, Comment, Genre, Album;
    int Year = 0, Track = 0;
    int HexDump = 0;
    int PacketDump = 0;
    int DoPsnr = 0;
    int Pass = 0;
    std::string PassLogFilePrefix;
    int AudioStreamCopy = 0, VideoStreamCopy = 0, SubtitleStreamCopy = 0;
    int VideoSyncMethod = -1;
    int AudioSyncMethod = 0;
    float AudioDriftThreshold = 0.1f;
    bool CopyTimestamps = false;
    int Shortest = 0;
    int VideoGlobalHeader = 0;
    TLibText VStatsFileName;
    int ProgramId = 0;
    int RateEmulation = 0;
    int VideoChannel = 0;
    TLibText VideoStandard;
    int AudioVolume = 256;
    bool ExitOnError = false;
    int Verbose = 1;
    // Codec threads of each decoder and encoder the run opens (libx264's: EncoderThreads); 0 lets the
    // libraries choose.
    int ThreadCount = 1;
    int InputSync = 0;
    int64_t LimitFileSize = 0;
    int PgmyuvCompat = 0;
    float DtsDeltaThreshold = 10;
    int SwsFlags = 4;

    // ---- options ----
    // Dispatcher: the option table, then the libraries' named options, which the job keeps in its
    // library option state.
    void ParseOption(const std::string& Name, const std::string& Value);
    bool SetAVOption(const std::string& Name, const std::string& Value);
    bool SetAVOptionInt(const std::string& Name, int Value);
    void SetLogLevel(int Level);

    // Formats and picture.
    void SetFormat(const std::string& Name);
    void SetInputFormat(const std::string& Name);
    void SetOutputFormat(const std::string& Name);
    void SetFrameRate(const std::string& Value);
    void SetFrameSize(const std::string& Value);
    void SetAspectRatio(const std::string& Value);
    void SetPixelFormat(const std::string& Name);
    void SetSampleFormat(const std::string& Name);
    void SetCropTop(int Value);
    void SetCropBottom(int Value);
    void SetCropLeft(int Value);
    void SetCropRight(int Value);
    void SetPadTop(int Value);
    void SetPadBottom(int Value);
    void SetPadLeft(int Value);
    void SetPadRight(int Value);
    // Red in the low byte, green in the next, blue in the third.
    void SetPadColor(uint32_t Color);
    void SetPadColorRGB(uint8_t R, uint8_t G, uint8_t B);

    // Video coding.
    void SetQScale(float Value);
    void SetIntraMatrix(const std::string& Text);
    void SetInterMatrix(const std::string& Text);
    void SetRcOverride(const std::string& Text);
    void SetMeThreshold(int Value);
    void SetTopFieldFirst(int Value);

    // Codecs, tags, rates, channels.
    void SetVideoCodec(const std::string& Name);
    void SetAudioCodec(const std::string& Name);
    void SetSubtitleCodec(const std::string& Name);
    void SetVideoTag(const std::string& Tag);
    void SetAudioTag(const std::string& Tag);
    bool SetBitRate(const std::string& Name, const std::string& Value);
    void SetAudioSampleRate(int Value);
    void SetAudioChannels(int Value);
    void SetVideoChannel(int Value);
    void SetVideoStandard(const std::string& Text);

    // Filters and plug-ins.
    void SetVideoFilters(const std::string& Text);
    // A plug-in of the frame-hook stage ("vhook"): its path and arguments.
    void AddVideoHook(const std::string& Text);
    // The times the plug-ins run at, in microseconds (none: every picture).
    void SetHookTimeRanges(const std::vector<THookTimeRange>& Ranges);
    void AddBitstreamFilter(const std::string& OptName, const std::string& Value);

    // Streams, times, metadata.
    void AddStreamMap(const std::string& Text);
    void AddMetaDataMap(const std::string& Text);
    void SetRecordingTime(const std::string& OptName, const std::string& Text);
    void SetRecordingTimeMs(int Ms);
    void SetStartTimeText(const std::string& OptName, const std::string& Text);
    void SetStartTime(int64_t Us);
    void SetRecTimestamp(const std::string& OptName, const std::string& Text);
    void SetInputTsOffset(const std::string& OptName, const std::string& Text);
    void SetInputTsScale(const std::string& Text);
    void SetPass(int Value);
    void SetVStats(bool Enable);
    void SetVStatsFile(const std::string& Name);
    void SetProgramId(int Value);
    void SetTitle(const std::string& Text);
    void SetAuthor(const std::string& Text);
    void SetCopyright(const std::string& Text);
    void SetComment(const std::string& Text);
    void SetGenre(const std::string& Text);
    void SetAlbum(const std::string& Text);
    void SetYear(int Value);
    void SetTrack(int Value);
    void SetMuxMaxDelay(float Value);
    void SetMuxPreload(float Value);
    void SetAudioVolume(int Value);
    void SetAudioSyncMethod(int Value);
    void SetVideoSyncMethod(int Value);

    // Target presets: vcd, svcd, dvd, dv, dv50 with norm pal, ntsc or film.
    void SetTarget(const std::string& Value);
    void ApplyTarget(const std::string& Target, const std::string& Norm, const std::string& Fallback);

    // Bitstream filter chains for the next stream of each kind, as "name[,name...]".
    std::string VideoBitstreamFilters, AudioBitstreamFilters, SubtitleBitstreamFilters;

    // ---- the job's files: each input and output is a record of the engine's own (TJobInput,
    // TJobOutput in FFmpegRun.h), in the order they were added, shown through read-only views ----
    int InputCount() const;
    int OutputCount() const;
    // The format context of input Index, which the probe reads; nullptr for an index the job has no
    // input of.
    const AVFormatContext* InputContext(int Index) const;

    // ---- inputs ----
    bool AddInputFile(const std::string& FileName);
    // The opened inputs' time offsets again from CopyTimestamps, as if it had been set before they
    // were opened (an output's set-up may ask to copy the times after the inputs are open).
    void DeriveInputTsOffsets();
    // The index of an input that was the file File when it was opened, -1 when none was.
    int InputOfFile(const TFileIdentity& File) const;
    // The file input Index was when it was opened; False for a name of another protocol.
    bool InputIdentity(int Index, TFileIdentity& Identity) const;

    // ---- outputs ----
    bool AddOutputFile(const std::string& FileName);
    // The index of an output whose file this job's set-up made or took is File, -1 when none is.
    int OutputOfFile(const TFileIdentity& File) const;
    // The file output Index's set-up made or took; False for an output without one (another protocol).
    bool OutputIdentity(int Index, TFileIdentity& Identity) const;
    // Options "newvideo", "newaudio", "newsubtitle": a further stream in the last output.
    void AddVideoStream();
    void AddAudioStream();
    void AddSubtitleStream();

  protected:
    // The transcoding run; raises on failure.
    virtual void Transcode();
    // Called by the run wherever it could still move, at places where it holds no lock: at its start,
    // at each loop turn and repeated frame, each encoded packet, each flush and trailer, and before its
    // end is reported. Waits while paused.
    void WaitWhilePaused();

  private:
    // What the engine's tests read and write beyond the job's face (tests/EngineTestPeer.h).
    friend class TCustomFFmpegTestPeer;
    // The option dispatcher's routines on the library option state (FFmpegOptions.cpp).
    friend struct TLibraryOptionRoutines;

    bool FExceptionRaised = false;
    std::string FExceptionMessage;
    std::string FLastError;
    int FLastErrorCode = 0;
    // What the run wrote so far, by kind, and the pictures video sync repeated and left out.
    int64_t VideoSize = 0, AudioSize = 0, ExtraSize = 0;
    int FramesDuplicated = 0, FramesDropped = 0;

    // What only the engine's own files use, stage by stage (FFmpegRun.h).
    std::unique_ptr<TJobState> FState;
    // Input or output Index's record, which must exist.
    TJobInput& JobInput(int Index) const;
    TJobOutput& JobOutput(int Index) const;
    bool HasInput(int Index) const;
    bool HasOutput(int Index) const;

    // ---- job control ----
    void RequestStop();
    // Marks the end of the run as the loop does.
    void SetFinished(bool Value) { FFinished = Value; }

    // ---- library option state ----
    std::vector<std::string> OptionNames; // given so far, re-applied to codec contexts made later
    std::array<CodecContextPtr, CODEC_TYPE_COUNT> CodecOptionContexts;
    FormatContextPtr FormatOptionContext;
    // The scaler options given so far, each name with the scaler's own text of its value. They are
    // kept as texts: a scaler context, even one never set up, takes 53 kB for every queued job.
    std::vector<std::pair<std::string, std::string>> ScalerOptionValues;
    // The scaler flags the scaler options give (the scaler's own default, bicubic, without any).
    int ScalerOptionFlags() const;
    // Codec and format options no option context can hold (TPendingOption), in the order given.
    // SetContextOptions applies them, after the remembered generic options, to each later codec or
    // format context whose class has them. Format options are the muxers' and demuxers': an output
    // context gets them once avformat_alloc_output_context2 made its muxer, an input takes them in the
    // dictionary given to avformat_open_input.
    std::vector<TPendingOption> PendingCodecOptions;
    std::vector<TPendingOption> PendingFormatOptions;
    // Copies the remembered options Template holds whose flags have every bit of Flags, then the
    // pending private options the context's class has.
    void SetContextOptions(AVCodecContext* Context, const AVCodecContext* Template, int Flags);
    void SetContextOptions(AVFormatContext* Context, const AVFormatContext* Template, int Flags);
    // The same for a format context not opened yet: the options go into the open call's dictionary.
    void SetContextOptions(AVDictionary** Options, const AVFormatContext* Template, int Flags);

    // ---- option parsing ----
    static void SetCodecName(int& CopyFlag, TLibText& CodecName, const std::string& Name);
    // A nil name forces no codec (id 0). On False, LastError tells why and CodecId is unchanged.
    bool FindCodecId(const char* Name, int CodecType, AVCodecID& CodecId, bool Encoder);
    // The run keeps codec ids as integers.
    bool FindCodecId(const char* Name, int CodecType, int& CodecId, bool Encoder);
    // The words handed to a frame-hook plug-in: entry 0 its path, then at most 62 arguments.
    static std::vector<std::string> SplitVideoHookText(const std::string& Text);
    static int64_t ParseTime(const std::string& OptName, const std::string& Text, bool IsDuration);
    // A duration for a start or an offset; refused beyond what the run's time arithmetic can take.
    static int64_t ParseTimeInRange(const std::string& OptName, const std::string& Text);

    // ---- inputs ----
    void ResetPerFileSettings();
    // Copies the remembered library options that Template holds into a context made later.
    void ApplyRememberedOptions(AVCodecContext* Context, const AVCodecContext* Template, int Flags);
    void ApplyRememberedOptions(AVFormatContext* Context, const AVFormatContext* Template, int Flags);
    // A codec context not yet open whose private options all hold their defaults gives up its
    // private part, which its open makes again just so: a queued job holds no codec state.
    static void ReleaseIdlePrivateState(AVCodecContext* Context);
    // The context of a stream's decoder or encoder, made long before its open: without the codec's
    // private part, unless a pending option of that part is to be set on it (Flags as
    // SetContextOptions takes them; 0 when no options are set on it). nullptr Codec: a bare context.
    AVCodecContext* NewCodecContext(const AVCodec* Codec, int Flags) const;

    // ---- outputs ----
    // False with LastError while the libraries are not loaded; raises when the file table is full.
    bool CanAddFile(int Count, const char* Kind);
    // Set-up's open of Output's file: a local name is made or taken as a regular file and kept by its
    // descriptor alone (TOutputFile::Make's result), a name of another protocol opened for writing at
    // once (the library's result).
    int MakeOutputFile(TJobOutput& Output);
    // The run's open for the header, unless the container writes no file or it is open: raises with
    // the reason when the file set-up made cannot be written.
    void OpenOutputFile(TJobOutput& Output);
    // The stream builders: a further stream in Output (the one being set up, or one the job holds),
    // for a subtitle stream output FileIndex.
    void NewVideoStream(TJobOutput& Output);
    void NewAudioStream(TJobOutput& Output);
    void NewSubtitleStream(TJobOutput& Output, int FileIndex);
    // Gives Output a stream for the inputs' first cover picture, as the container takes it; a picture
    // that cannot be made so is left out, with a line in the log.
    void NewCoverStream(TJobOutput& Output);
    bool IsCoverStream(int File, int Stream) const;
    void CheckInputStreamKinds(bool& HasVideo, bool& HasAudio, bool& HasSubtitle);
    // A further stream of Output, which takes the chain PendingFilters.
    AVStream* NewOutputStream(TJobOutput& Output, std::string& PendingFilters);
    // What Output's stream builder makes for St.
    static TOutputStreamCodec& OutputStreamCodecOf(TJobOutput& Output, const AVStream* St);
    // How a subtitle stream with no codec named goes into Output: the container's own encoder
    // (Encoder), a copy, or not at all.
    enum class TSubtitleRoute { Encode, Copy, None };
    TSubtitleRoute ChooseSubtitleRoute(const TJobOutput& Output, int FileIndex, AVCodecID& Encoder);
    // The input subtitle stream the run's mapping will give the next subtitle stream of Output, with
    // its input file in InputFile; null when that cannot be told here.
    const AVStream* NextSubtitleSource(const TJobOutput& Output, int FileIndex, int& InputFile) const;

    // ---- transcoding set-up ----
    void BuildInputTables();
    void BuildOutputTables();
    void MapOutputStream(TOutputStream& Ost, int RunIndex);
    // Without stream maps, the input stream (File, Stream) the mapping gives an output stream of Type,
    // where Taken tells the ones earlier output streams took: the first of that type not taken, in
    // input order or, with a program, in that program's order; without a program, the last of that
    // type once all are taken. False when there is none. Set-up asks it too (NextSubtitleSource),
    // before the run's tables exist.
    bool ChooseMappedInput(int Type, const std::function<bool(int File, int Stream)>& Taken, int& File,
                           int& Stream) const;
    void PrepareStreamCopy(TOutputStream& Ost, TInputStream& Ist);
    void PrepareEncoding(TOutputStream& Ost, TInputStream& Ist, int RunIndex);
    // Raises unless there is a decoder and it knows the picture's format and size.
    void CheckVideoSource(const TInputStream& Ist);
    void OpenTwoPassLog(TOutputStream& Ost, int RunIndex);
    void OpenRunDecoders();
    void OpenRunEncoders();
    void BuildBitstreamFilters(TOutputStream& Ost);
    // The job's own tags that are set, each replacing what an input would give (at the output's set-up).
    void SetOwnTags(AVFormatContext* Output);
    // The source's tags that the stream has not got already; an encoded stream drops the source's
    // encoder name.
    void CopyStreamTags(TOutputStream& Ost, const TInputStream& Ist, bool Encoded);
    // Each output's file tags: the first input's where its own are unset, unless a metadata map names
    // the output; then the maps; then the default recording time where none came. Then the chapters.
    void CopyOutputMetadata();
    // The chapters of the first input that has any, moved with its times and cut at the recording time.
    void CopyChapters();
    void CopyMetaDataMaps();
    void WriteHeaders();
    // Each cover's packet, once the headers are written.
    void WriteCovers();
    void ReportStreamMapping();

    // ---- the run's clean-up ----
    // Releases the run's tables, and with them the codecs the run has open.
    void TranscodeCleanup();

    // ---- packet loop ----
    void RunPacketLoop();
    // The input file to read next, -1 to end; OptsMin is the output time the recording time is held to.
    int ChooseNextInput(double& OptsMin);
    void CorrectTimestamps(AVPacket* Pkt, TInputStream& Ist, int FileIndex);
    void ShutdownRun();
    void CloseOutputs();
    // Units of Unit seconds from the output's start to the recording time, rounded up: the part of
    // the output that data before the recording time fills; INT64_MAX without a recording time.
    int64_t RecordingLimit(AVRational Unit) const;
    // The stream has taken as many frames as its kind's limit allows: it takes no more, and the run goes
    // on for the other streams.
    bool AtFrameLimit(const TOutputStream& Ost) const;
    // An encoder fed by the input stream still takes frames.
    bool FeedsEncoder(int IstIndex) const;

    // ---- packet dispatch ----
    int OutputPacket(TInputStream& Ist, int IstIndex, AVPacket* Pkt);
    void WriteFrame(AVFormatContext* Output, AVPacket* Pkt, TOutputStream& Ost);
    void DoSubtitleOut(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist, const AVSubtitle* Sub,
                       int64_t Pts);
    void CopyPacket(TOutputStream& Ost, TInputStream& Ist, AVPacket* Pkt, int64_t PacketPts);
    void ServeDecodedFrame(TInputStream& Ist, int IstIndex, AVFrame* Frame);
    void NoteFed(TOutputStream& Ost) const;
    void DrainEncoders(int IstIndex);
    void DrainEncoder(TOutputStream& Ost);
    void AdvanceWithoutDecoding(TInputStream& Ist, AVPacket* Pkt);
    // Where the time of an input stream begins, from its first packet (microseconds).
    int64_t FirstPacketTime(const TInputStream& Ist, const AVPacket* Pkt) const;
    void EmulateRate(TInputStream& Ist);
    void MuxPacket(AVFormatContext* Output, AVPacket* Pkt, TOutputStream& Ost);
    // Decoding times that do not rise, or that pass the presentation time, become ones the muxer takes.
    void MendMuxTimes(const AVFormatContext* Output, AVPacket* Pkt, TOutputStream& Ost);

    // ---- audio output ----
    void DoAudioOut(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist, AVFrame* Frame);
    // At the end of input: what the resampler and the FIFO hold, then what the encoder holds.
    void FlushAudioOutput(AVFormatContext* Output, TOutputStream& Ost);
    void ConfigureResampler(TOutputStream& Ost, const AVFrame* Frame);
    void FlushResampler(TOutputStream& Ost);
    void WriteAudioFifo(TOutputStream& Ost, uint8_t** Data, int Samples);
    // Of Samples converted samples, those before the recording time; marks the end when it is reached.
    int SamplesBeforeRecordingEnd(TOutputStream& Ost, int Samples);
    void EncodeAudioFifo(AVFormatContext* Output, TOutputStream& Ost, bool Last);
    void SendAudioFrame(AVFormatContext* Output, TOutputStream& Ost, int Samples);

    // ---- video output ----
    // FrameSize: bytes of the last packet this call wrote, 0 when the encoder gave none.
    void DoVideoOut(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist, AVFrame* Picture,
                    int& FrameSize);
    void DoVideoStats(TOutputStream& Ost, int FrameSize);
    void FlushVideoOutput(AVFormatContext* Output, TOutputStream& Ost);
    // Follows a change of the decoded size or format; false when the picture cannot be used.
    bool FollowSourceGeometry(TOutputStream& Ost, TInputStream& Ist, const AVFrame* Picture);
    // The picture cropped, scaled and padded for the encoder; nullptr when it is skipped.
    AVFrame* PrepareVideoPicture(TOutputStream& Ost, TInputStream& Ist, AVFrame* Picture);
    void EncodeVideoPicture(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist,
                            const AVFrame* Final, const AVFrame* Input, int& FrameSize);
    // Picture out Count times, within the frame limit and the recording time.
    void WriteVideoPicture(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist, AVFrame* Picture,
                           int64_t Count, int& FrameSize);
    void CountDuplicates(int64_t Count);
    // Raised with option xerror, else logged at level 0.
    void SkipOrRaise(const std::string& Msg);

    // ---- filter graph ----
    // Builds the pair's graph from the decoder and the settings: 0 when ready; -1 with a refused
    // setting's text in LastError, or LastError untouched for a library failure.
    int ConfigureFilters(TInputStream& Ist, TOutputStream& Ost);
    // LastError becomes "Error opening filters" with the reason, and the run fails with that text.
    [[noreturn]] void RaiseFilterFailure(const std::string& Reason);
    // One decoded picture, stamped Pts, through the output stream's graph; what comes out is encoded.
    void FilterVideoOut(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist, AVFrame* Picture,
                        int64_t Pts);
    // Encodes every picture the graph has ready; each sets the input stream's time.
    void DrainFilteredPictures(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist);
    // End of input of a stream: its graphs give up the pictures they hold.
    void FlushFilters(TInputStream& Ist, int IstIndex);
    // The decoded picture turned as its stream's display matrix says; nullptr when it is skipped.
    AVFrame* TurnUpright(TInputStream& Ist, AVFrame* Picture);

    // ---- encoded packets ----
    // Writes every packet the encoder has ready; returns the size of the last one, 0 when there was none.
    int ReceiveEncodedPackets(AVFormatContext* Output, TOutputStream& Ost);

    // ---- progress report ----
    void PrintReport(bool IsLastReport);

    void ReportRefusedStart(const std::string& Msg);
    void DiscardOutputs();
    void DiscardUnwrittenOutputs();

    std::atomic<bool> FRunning{false};
    std::atomic<bool> FStopRequested{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FTerminated{false};
    // Set once Stop has asked for the report of a job that never started.
    std::atomic<bool> FTerminateRequested{false};
    std::atomic<bool> FPaused{false};
    std::atomic<bool> FHeldByPause{false};
    std::atomic<int> FUsers{0}; // threads still using the engine
    // Called between the two marks of the job's end; only tests set it, to stop the job just there.
    std::function<void()> FBetweenEndMarks;

    mutable std::mutex FJobLock;
    TFFmpegThread* FJobThread = nullptr;
    std::vector<std::unique_ptr<TThread>> FThreads; // joined before the engine goes

    std::mutex FPauseLock;
    std::condition_variable FPauseCond;

    friend class TEngineThread;
};
