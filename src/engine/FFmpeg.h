#pragma once
// The transcoding engine: one object is one job, holding the whole state of one run.
//
// Threads: the job runs on its own TFFmpegThread or on the caller's thread. The caller's
// thread touches only StopRequested, the pause state and JobThread (under FJobLock).
// Lock order: CodecLock, then the component's locks, then FJobLock and FPauseLock (leaves).
#include "Bitmap.h"
#include "Exceptions.h"
#include "LibAVHeaders.h"
#include "Threads.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

struct TFrameHookEntry;

constexpr int MAX_FILES = 20;
constexpr int MAX_STREAM_MAPS = 400;
constexpr int MAX_META_DATA_MAPS = 20;
constexpr int CODEC_TYPE_COUNT = 5; // video, audio, data, subtitle, attachment

// Serialises codec open and close and input stream probing across all engines and probes.
TCriticalSection& CodecLock();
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

// ---- filter graph ----
// What the graph's source is told about the decoded pictures.
struct TFilterSource {
    int Width = 0, Height = 0;
    int PixFmt = AV_PIX_FMT_NONE;
    AVRational SampleAspect{0, 1};
    // The stream's frame rate when known (0/0 otherwise): the length of the last picture at the end.
    AVRational FrameRate{0, 0};
};

// The settings a graph is built from.
struct TFilterSettings {
    std::string Filters;
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
    int FrameWidth = 0, FrameHeight = 0;
};

// One video filter graph: the library's "buffer" source, a "scale" when the size changes, the
// user's chain, and a "buffersink" held to the encoder's pixel format. Times are microseconds.
class TVideoFilterGraph {
  public:
    // 0 when the graph is ready; EncoderWidth and EncoderHeight become its size plus the pads.
    // -1 otherwise, with Refusal holding the text of a refused setting or empty for a library failure;
    // nothing of a failed graph is kept.
    int Configure(const TFilterSource& Source, const TFilterSettings& Settings, int EncoderPixFmt,
                  int& EncoderWidth, int& EncoderHeight, std::string& Refusal);
    bool Ready() const { return FSink != nullptr; }
    // True when Picture has the size and pixel format the source was built for.
    bool Takes(const AVFrame* Picture) const;
    // A graph for pictures shaped like Picture, with the same chain and the same size out: they are
    // first scaled to what the chain had before. Take what the old graph held first (Flush). 0, or -1
    // as for Configure.
    int Rebuild(const AVFrame* Picture, std::string& Refusal);
    // Hands a new reference to Picture, stamped Pts, to the source; a negative library code on failure.
    int PushPicture(const AVFrame* Picture, int64_t Pts);
    // Puts the next filtered picture into Picture and its time into Pts: 1, or -1 when the graph has
    // nothing more for now. The caller releases the picture (av_frame_unref).
    int GetFilteredPicture(AVFrame* Picture, int64_t& Pts);
    // End of input: the source closes at the end of the last picture, so pictures held inside come out.
    int Flush();
    void Release();

    AVFilterGraph* Graph() const { return FGraph.get(); }
    AVFilterContext* InputFilter() const { return FSource; }
    AVFilterContext* OutputFilter() const { return FSink; }

  private:
    // ScaleWidth 0: the chain takes the source's pictures as they are.
    int Build(const TFilterSource& Source, const TFilterSettings& Settings, int EncoderPixFmt, int ScaleWidth,
              int ScaleHeight, std::string& Refusal);
    int64_t LastPictureDuration() const;

    // What the graph was built from, for a rebuild.
    struct TShape {
        TFilterSource Source;
        TFilterSettings Settings;
        int EncoderPixFmt = AV_PIX_FMT_NONE;
        int ChainWidth = 0, ChainHeight = 0; // the size of the pictures the chain takes
    } FShape;

    struct GraphFree {
        void operator()(AVFilterGraph* p) const;
    };
    struct PictureFree {
        void operator()(AVFrame* p) const;
    };
    std::unique_ptr<AVFilterGraph, GraphFree> FGraph;
    std::unique_ptr<AVFrame, PictureFree> FPushed; // the reference handed to the source
    AVFilterContext* FSource = nullptr;
    AVFilterContext* FSink = nullptr;
    AVRational FSampleAspect{0, 1};
    AVRational FFrameRate{0, 0};
    int64_t FLastPts = AV_NOPTS_VALUE, FPreviousPts = AV_NOPTS_VALUE;
    bool FClosed = false;
};
// ---- end of filter graph ----

// Owners of library objects; each releases through the loaders' tables.
struct CodecContextFree {
    void operator()(AVCodecContext* p) const;
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;

// ---- audio output ----
// What the drift correction does with one buffer of decoded audio.
struct TAudioSyncStep {
    enum TKind { None, Drop, Insert, Compensate };
    TKind Kind = None;
    int64_t Samples = 0;  // input samples dropped, or samples of silence put in front
    int Compensation = 0; // samples the resampler stretches or squeezes by
    bool ClearIsStart = false;
};
// Delta: samples the output lags (positive) or leads its input, in encoder samples. FrameBytes: bytes of
// one input sample over all channels; the silence put in front is capped at 131072 bytes of input.
TAudioSyncStep AudioSyncStep(long double Delta, int DecoderRate, int EncoderRate, int InputSamples,
                             int FrameBytes, bool IsStart, int SyncMethod, float DriftThreshold);
// Per output stream: the format the resampler was made for, the converted samples and the frame
// handed to the encoder.
struct TAudioOutState {
    int InFormat = -1, InRate = 0;
    AVChannelLayout InLayout{};
    std::vector<uint8_t*> Converted; // planes of one block in the encoder's format
    int ConvertedCapacity = 0;
    std::vector<uint8_t*> Input; // planes of the buffer in hand
    AVFrame* Frame = nullptr;
    TAudioOutState() = default;
    TAudioOutState(const TAudioOutState&) = delete;
    TAudioOutState& operator=(const TAudioOutState&) = delete;
    ~TAudioOutState();
};

// ---- video output ----
// How often one picture goes out under the sync method (0 drops it); SyncOpts follows the input time
// where the method says so. FrameTime is the encoder time base in seconds, InputTime in its units.
// A gap of more than MaxRepeatedFrames is not filled: the picture goes out once at the input's time,
// and Skipped holds the repeats it would have taken (0 otherwise).
constexpr int64_t MaxRepeatedFrames = 3240000;
int64_t VideoRepeatCount(int SyncMethod, double FrameTime, double InputTime, int64_t& SyncOpts,
                         int64_t& Skipped);
// Whether the sync method fills the output's time, so that a pause in the input can be held.
bool VideoHoldsGaps(int SyncMethod, double FrameTime);
// How often the picture before this one goes out again to hold a pause in the input, so that this one
// comes at its own time: the input time is more than one and a half input frames (InputFrame, in output
// frames; 0 when unknown) past the previous picture's, under a sync method that fills time. 0 otherwise,
// and for a pause past MaxRepeatedFrames. Times as for VideoRepeatCount.
int64_t VideoGapRepeats(int SyncMethod, double FrameTime, double InputTime, double PreviousInputTime,
                        double InputFrame, int64_t SyncOpts);
// View sets View to the planes of Src without its top and left bands: no copy, no reference, so it is
// valid while Src is. False for a format other than 8-bit planar YUV or bands outside the picture.
bool CropPictureView(AVFrame* View, const AVFrame* Src, int Top, int Left);
// Paints the four bands of Dst (Width x Height) in Color (Y, U, V) and copies Src into the inner area;
// without Src the inner area is left as it is. False for a format other than 8-bit planar YUV.
bool PadPicture(AVFrame* Dst, const AVFrame* Src, int Height, int Width, int PixFmt, int PadTop,
                int PadBottom, int PadLeft, int PadRight, const std::array<int, 3>& Color);
double Psnr(double X);
// One line of the per-frame statistics file.
struct TVideoStatsLine {
    int FrameNumber = 0;
    float Quality = 0; // lambda
    bool HasPsnr = false;
    double Error = 0; // the coded frame's first error sum
    int Width = 0, Height = 0;
    int FrameSize = 0;
    int64_t VideoSize = 0;
    int64_t SyncOpts = 0;
    double FrameTime = 0; // encoder time base in seconds
    int PictType = 0;
};
void WriteVideoStatsLine(FILE* F, const TVideoStatsLine& L);
// Per output stream: the decoded geometry the crop, scaler and pad are set up for (format -1 until the
// first picture), what the encoder said of its last picture, the picture before the one in hand with its
// input time (output frames; kept only where a pause can be held), and the frame records of the views.
struct TVideoOutState {
    int SourceWidth = 0, SourceHeight = 0, SourceFormat = -1;
    AVFrame* PreviousPicture = nullptr;
    double PreviousInputTime = 0;
    float LastQuality = 0; // lambda, from the packets' quality statistics
    int LastPictType = 0;
    std::array<uint64_t, 3> LastError{};
    bool SameqWarned = false;
    AVFrame* CropView = nullptr;
    AVFrame* PadView = nullptr;
    AVFrame* EncodeFrame = nullptr;
    TVideoOutState() = default;
    TVideoOutState(const TVideoOutState&) = delete;
    TVideoOutState& operator=(const TVideoOutState&) = delete;
    ~TVideoOutState();
};

// ---- progress report ----
// What the report reads of one output stream.
struct TReportStream {
    bool Video = false, Copy = false, PsnrOn = false;
    bool Subtitle = false;
    bool Waiting = false; // nothing written yet: the output's time stays where the stream begins
    // Something reached the stream (a decoded frame, a packet to copy), at this output time; a stream
    // nothing has reached yet is not in the output so far.
    bool Fed = true;
    double FedAt = 0;
    int FrameNumber = 0, Width = 0, Height = 0;
    float Quality = 0; // lambda of the last coded frame
    std::array<uint64_t, 3> Error{}, TotalError{};
    double Pts = 0; // seconds written so far: the end of the furthest packet
};
struct TReportResult {
    bool Shown = false;   // false: a video stream has no frame yet, so no line, no event, no summary
    bool Emitted = false; // the figures go out as an event or a status line
    std::string Line;
    int FrameNumber = -1, Fps = -1, CurrentDuration = 0;
    float Quality = -1, BitRate = 0;
};
TReportResult BuildReport(const std::vector<TReportStream>& Streams, int64_t TotalSize, float Elapsed,
                          bool Last, bool HasHandler, int Verbose, bool QpHistogram,
                          std::array<int64_t, 52>& QpCounters, int Duplicated, int Dropped, double& Furthest);
// The size summary of the last report.
std::string ReportSummary(int64_t VideoSize, int64_t AudioSize, int64_t ExtraSize, int64_t TotalSize);

// ---- run tables ----
struct PacketFree {
    void operator()(AVPacket* p) const;
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
struct FrameFree {
    void operator()(AVFrame* p) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

struct TInputFile {
    int EofReached = 0;
    int FirstStream = 0; // index of the file's first stream in the input stream table
    int StreamCount = 0;
};

struct TInputStream {
    int FileIndex = 0;
    int Index = 0;
    AVStream* Stream = nullptr;
    AVCodecContext* Decoder = nullptr; // owned by InputStreamCodecs
    int Discard = 1;
    int DecodingNeeded = 0;
    int64_t Start = 0; // wall clock when rate emulation began
    int Frame = 0;
    int64_t NextPts = AV_NOPTS_VALUE; // microseconds
    int64_t Pts = 0;                  // microseconds
    int IsStart = 1;
    bool RateEmu = false;
    float Quality = 0;
    // The counterclockwise turn (90, 180 or 270 degrees) the stream's display matrix asks of its
    // pictures; decoded pictures are turned so before anything else sees them.
    int Rotation = 0;
    TVideoFilterGraph Upright;
    // The size of the pictures the stream hands on: the decoder's, turned.
    int PictureWidth() const;
    int PictureHeight() const;
};

struct TOutputStream {
    int FileIndex = 0;
    int Index = 0;
    int SourceIndex = 0;
    AVStream* Stream = nullptr;
    AVCodecContext* Encoder = nullptr; // owned by OutputStreamCodecs; never opened for a copy
    int EncodingNeeded = 0;
    int FrameNumber = 0;
    TInputStream* SyncInput = nullptr;
    int64_t SyncOpts = 0;
    // End of the furthest packet handed to the muxer, in the stream's time base, and how many went.
    int64_t MuxedEnd = 0;
    int64_t MuxedPackets = 0;
    // Whether anything reached the stream yet, and the output time (seconds) of the first that did.
    bool Fed = false;
    double FedAt = 0;
    // The encoder holds everything up to the recording time: no more decoded data goes to it.
    bool RecordingEnded = false;
    bool CodedKeyFrame = false;
    int VideoResample = 0;
    AVFrame* PictTmp = nullptr;
    SwsContext* ScaleContext = nullptr;
    int ResampleHeight = 0;
    int VideoCrop = 0, CropTop = 0, CropLeft = 0;
    int VideoPad = 0, PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
    int AudioResample = 0;
    SwrContext* Resampler = nullptr;
    AVAudioFifo* Fifo = nullptr;
    FILE* LogFile = nullptr;
    std::vector<AVBSFContext*> BitstreamFilters; // the stream's chain, in order
    TAudioOutState Audio;
    TVideoOutState Video;
    // Built for an encoded video stream when "vfilters" is in use.
    TVideoFilterGraph FilterGraph;
};

// The counterclockwise turn, 90, 180 or 270 degrees, that the stream's display matrix asks of its
// pictures; 0 without a matrix and for one that is no plain quarter turn (a flip, an odd angle).
int PictureRotation(const AVStream* St);
// Gives To a copy of the display matrix From carries, if any; false when there was no memory for it.
bool CopyDisplayMatrix(const AVStream* From, AVStream* To);

// ---- inputs ----
// The text of a library error code for a file (or a call's name); FormatForced tells a header
// that failed to parse from data no demuxer recognised.
std::string OpenErrorText(const std::string& FileName, int ErrorCode, bool FormatForced = false);
// The library's own text for an error code.
std::string LibraryErrorText(int ErrorCode);

// ---- outputs ----
// False when the filter text names a filter that changes the picture size.
bool HasNoResizeFilter(const std::string& Filters);
// The pixel format an encoder gets for pictures of Wanted: Wanted when the encoder takes it at the
// context's Strictness, else its full-range twin when taken, else the first format taken.
AVPixelFormat EncoderPixelFormat(const AVCodec* Codec, int Strictness, AVPixelFormat Wanted);
// The sample rate an encoder gets for sound of Wanted Hz: Wanted when the encoder lists no rates or
// lists it, else the smallest listed rate above it, else the largest below.
int EncoderSampleRate(const AVCodec* Codec, int Wanted);
// The channel layout an encoder gets for sound of Wanted channels: the usual layout of that count
// when the encoder lists no layouts or lists it, else a listed layout of that count, else the listed
// layout nearest in count (stereo first among equally near ones for more than two channels).
void EncoderChannelLayout(const AVCodec* Codec, int Wanted, AVChannelLayout& Layout);

// ---- packet dispatch ----
// Playing time of the stream's sync input past the start time, in seconds.
double GetSyncTime(const TOutputStream& Ost, int64_t StartTime);
// Scales decoded samples in place by Volume/256, in the frame's own sample format.
void ApplyVolume(AVFrame* Frame, int Volume);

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
    void RequestStop();
    void Stop();
    void Pause();
    void Resume();
    bool Paused() const { return FPaused.load(); }
    // True while the job's thread waits at one of its pause points.
    bool HeldByPause() const { return FHeldByPause.load(); }
    // Called by the run wherever it could still move, at places where it holds no lock: at its start,
    // at each loop turn and repeated frame, each encoded packet, each flush and trailer, and before its
    // end is reported. Waits while paused.
    void WaitWhilePaused();
    // Asks the job to stop and waits until no thread uses the engine. A subclass calls it first
    // in its own destructor, since the job's events may reach the subclass's members.
    void StopAndWait();
    // Writes the defaults of every setting.
    void ResetOptions();

    // ---- state read by the component ----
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

    // ---- files, maps and tables ----
    std::array<AVFormatContext*, MAX_FILES> InputFiles{};
    std::array<int64_t, MAX_FILES> InputTsOffsets{};
    // Per input file, per stream; grown when written, since the stream count is known only later.
    std::array<std::vector<double>, MAX_FILES> InputTsScales;
    int InputCount = 0;
    std::array<AVFormatContext*, MAX_FILES> OutputFiles{};
    // The file this job opened itself for each output (only such a file may be deleted when empty).
    std::array<std::string, MAX_FILES> OutputOpenedFileNames;
    // Packets the run handed to each output's muxer.
    std::array<int64_t, MAX_FILES> OutputPacketCounts{};
    // Outputs whose file goes when the job's files are released, whatever its size: the job ended by
    // an exception, or it was stopped before any packet reached that output.
    std::array<bool, MAX_FILES> OutputDiscarded{};
    int OutputCount = 0;
    std::array<TStreamMap, MAX_STREAM_MAPS> StreamMaps{};
    int StreamMapCount = 0;
    std::array<TMetaDataMap, MAX_META_DATA_MAPS> MetaDataMaps{};
    int MetaDataMapCount = 0;

    // ---- option fields ----
    const AVInputFormat* InputFormat = nullptr;
    const AVOutputFormat* OutputFormat = nullptr;
    int FrameWidth = 0, FrameHeight = 0;
    float FrameAspectRatio = 0;
    int FramePixFmt = -1;
    int AudioSampleFmt = -1;
    int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
    std::array<int, 3> PadColor{16, 128, 128};
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    std::array<int, 4> MaxFrames{2147483647, 2147483647, 2147483647, 2147483647};
    AVRational FrameRate{0, 0};
    float VideoQScale = 0;
    uint16_t* IntraMatrix = nullptr; // 64 entries, av_malloc'ed
    uint16_t* InterMatrix = nullptr;
    char* VideoRcOverride = nullptr;
    int VideoDisable = 0;
    int VideoDiscard = 0;
    char* VideoCodecName = nullptr;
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
    char* AudioCodecName = nullptr;
    int AudioCodecTag = 0;
    std::string AudioLanguage;
    int SubtitleDisable = 0;
    char* SubtitleCodecName = nullptr;
    std::string SubtitleLanguage;
    float MuxPreload = 0.5f;
    float MuxMaxDelay = 0.7f;
    int64_t RecordingTime = INT64_MAX;
    int64_t StartTime = 0;
    int64_t RecordingTimestamp = 0;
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
    char* VStatsFileName = nullptr;
    FILE* VStatsFile = nullptr;
    int ProgramId = 0;
    int RateEmulation = 0;
    int VideoChannel = 0;
    char* VideoStandard = nullptr;
    int AudioVolume = 256;
    bool ExitOnError = false;
    bool UsingVHook = false;
    int Verbose = 1;
    int ThreadCount = 1;
    int64_t VideoSize = 0, AudioSize = 0, ExtraSize = 0;
    int FramesDuplicated = 0, FramesDropped = 0;
    int InputSync = 0;
    int64_t LimitFileSize = 0;
    int PgmyuvCompat = 0;
    float DtsDeltaThreshold = 10;
    int SwsFlags = 4;

    // ---- library option state ----
    std::vector<std::string> OptionNames; // given so far, re-applied to codec contexts made later
    int OptionNameCount() const { return static_cast<int>(OptionNames.size()); }
    std::array<AVCodecContext*, CODEC_TYPE_COUNT> CodecOptionContexts{};
    AVFormatContext* FormatOptionContext = nullptr;
    // The scaler options given so far, each name with the scaler's own text of its value. They are
    // kept as texts: a scaler context, even one never set up, takes 53 kB for every queued job.
    std::vector<std::pair<std::string, std::string>> ScalerOptionValues;
    // The scaler flags the scaler options give (the scaler's own default, bicubic, without any).
    int ScalerOptionFlags() const;

    // ---- options ----
    // An option that lives in one codec's or one format's own class ("preset" of x264, "scan_offset"
    // of the MPEG video encoders, "muxrate" and "preload" of the MPEG muxers): no option context can
    // hold it, so it waits here as text. SetContextOptions applies it, after the remembered generic
    // options, to each later codec or format context whose class has it. Flags holds
    // AV_OPT_FLAG_ENCODING_PARAM and/or AV_OPT_FLAG_DECODING_PARAM: the directions some class takes it in.
    struct TPendingOption {
        std::string Name, Value;
        int Flags = 0;
    };
    std::vector<TPendingOption> PendingCodecOptions;
    // Muxer and demuxer options; an output context gets them once avformat_alloc_output_context2
    // made its muxer, an input takes them in the dictionary given to avformat_open_input.
    std::vector<TPendingOption> PendingFormatOptions;

    // Dispatcher: the option table, then the libraries' named options.
    void ParseOption(const std::string& Name, const std::string& Value);
    bool SetAVOption(const std::string& Name, const std::string& Value);
    bool SetAVOptionInt(const std::string& Name, int Value);
    // Copies the remembered options Template holds whose flags have every bit of Flags, then the
    // pending private options the context's class has.
    void SetContextOptions(AVCodecContext* Context, const AVCodecContext* Template, int Flags);
    void SetContextOptions(AVFormatContext* Context, const AVFormatContext* Template, int Flags);
    // The same for a format context not opened yet: the options go into the open call's dictionary.
    void SetContextOptions(AVDictionary** Options, const AVFormatContext* Template, int Flags);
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
    // "start,end,q[/start,end,q...]"; False when the text is malformed (a missing q included).
    static bool ParseRcOverride(const std::string& Text, std::vector<RcOverride>& Items);
    void SetMeThreshold(int Value);
    void SetTopFieldFirst(int Value);

    // Codecs, tags, rates, channels.
    void SetVideoCodec(const std::string& Name);
    void SetAudioCodec(const std::string& Name);
    void SetSubtitleCodec(const std::string& Name);
    static void SetCodecName(int& CopyFlag, char*& CodecName, const std::string& Name);
    void SetVideoTag(const std::string& Tag);
    void SetAudioTag(const std::string& Tag);
    // A nil name forces no codec (id 0). On False, LastError tells why and CodecId is unchanged.
    bool FindCodecId(const char* Name, int CodecType, AVCodecID& CodecId, bool Encoder);
    bool SetBitRate(const std::string& Name, const std::string& Value);
    void SetAudioSampleRate(int Value);
    void SetAudioChannels(int Value);
    void SetVideoChannel(int Value);
    void SetVideoStandard(const std::string& Text);

    // Filters and plug-ins.
    void SetVideoFilters(const std::string& Text);
    void AddVideoHook(const std::string& Text);
    // The words handed to a frame-hook plug-in: entry 0 its path, then at most 62 arguments.
    static std::vector<std::string> SplitVideoHookText(const std::string& Text);
    void AddBitstreamFilter(const std::string& OptName, const std::string& Value);

    // Streams, times, metadata.
    void AddStreamMap(const std::string& Text);
    void AddMetaDataMap(const std::string& Text);
    static int64_t ParseTime(const std::string& OptName, const std::string& Text, bool IsDuration);
    // A duration for a start or an offset; refused beyond what the run's time arithmetic can take.
    static int64_t ParseTimeInRange(const std::string& OptName, const std::string& Text);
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

    // ---- run state kept beside the options ----
    int64_t TimerStart = 0;
    // Bitstream filter chains for the next stream of each kind, as "name[,name...]".
    std::string VideoBitstreamFilters, AudioBitstreamFilters, SubtitleBitstreamFilters;
    // Per output file, per output stream: the chain that stream took when it was created.
    std::array<std::vector<std::string>, MAX_FILES> BitstreamFilters;

    // ---- frame-hook state ----
    TFrameHookEntry* FrameHookChain = nullptr;
    THookAction HookAction = haContinue;
    std::vector<THookTimeRange> HookTimeRanges;
    int HookRangeIndex = 0;
    int HookRangeCount = 0;
    int HookFrameCount = 0;
    uint8_t* HookBuffer = nullptr;
    int HookBufferSize = 0;
    int HookPixelFormat = AV_PIX_FMT_BGR24;
    TPixelFormat HookBitmapFormat = pf24bit;
    std::unique_ptr<TBitmap> HookBitmap;
    uint8_t* HookRGBBuffer = nullptr;
    int HookRGBBufferSize = 0;
    SwsContext* ToRGBContext = nullptr;
    SwsContext* FromRGBContext = nullptr;

    // ---- frame hooks ----
    // One decoded picture through deinterlacing, the custom hook or the plug-ins. The picture's
    // format, width and height describe it; Pts is in microseconds. When a working copy was made,
    // Picture is made to refer to it (the decoder's own buffer is never handed to a hook).
    void PreProcessVideoFrame(AVFrame* Picture, int64_t Pts);
    // Microseconds; kept sorted by end.
    void SetHookTimeRanges(const std::vector<THookTimeRange>& Ranges);
    // The working copies (reference counted, so a later stage may keep the picture it was given; a
    // copy no stage holds any more serves again).
    std::array<AVFrame*, 4> HookWorkFrames{};
    // ---- end of frame hooks ----

    // ---- scratch buffers of the packet and audio stages ----
    uint8_t* DecodeBuffer = nullptr;
    int DecodeBufferSize = 0;
    uint8_t* SubtitleBuffer = nullptr;
    uint8_t* AudioBuffer = nullptr;
    uint8_t* AudioOutBuffer = nullptr;
    uint8_t* ConvertBuffer = nullptr;
    uint8_t* SilenceBuffer = nullptr;
    std::array<int64_t, 52> QpCounters{};
    // The furthest output time the run has reported, seconds.
    double ReportedTime = 0;

    // Codecs opened by the run and not yet closed.
    std::vector<AVCodecContext*> OpenEncoders, OpenDecoders;
    void CloseOpenEncoders();
    void CloseOpenDecoders();

    // ---- inputs ----
    bool AddInputFile(const std::string& FileName);
    struct TInputStreamCodec {
        CodecContextPtr Decoder;
        bool RateEmu = false;
    };
    // Per input file, per stream: the decoder context made when the file was opened.
    std::array<std::vector<TInputStreamCodec>, MAX_FILES> InputStreamCodecs;

    // ---- outputs ----
    // False with LastError while the libraries are not loaded; raises when the file table is full.
    bool CanAddFile(int Count, const char* Kind);
    bool AddOutputFile(const std::string& FileName);
    // Opens output Index's file for writing unless its container writes none or it is open; the
    // library's result. Set-up opens a regular file to make and check it, the run again for its header.
    int OpenOutputFile(int Index);
    // The index of an open input that is the file FileName names (another path or a link to it
    // included), -1 when none is.
    int InputOfSameFile(const std::string& FileName) const;
    // Options "newvideo", "newaudio", "newsubtitle": a further stream in the last output.
    void AddVideoStream();
    void AddAudioStream();
    void AddSubtitleStream();
    void NewVideoStream(AVFormatContext* Output);
    void NewAudioStream(AVFormatContext* Output);
    void NewSubtitleStream(AVFormatContext* Output);
    void CheckInputStreamKinds(bool& HasVideo, bool& HasAudio, bool& HasSubtitle);
    struct TOutputStreamCodec {
        CodecContextPtr Encoder;
        bool StreamCopy = false;
    };
    // Per output file, per stream: what the stream builders made.
    std::array<std::vector<TOutputStreamCodec>, MAX_FILES> OutputStreamCodecs;

    // ---- run tables ----
    std::vector<TInputFile> RunInputFiles;
    std::vector<std::unique_ptr<TInputStream>> RunInputStreams;
    std::vector<std::unique_ptr<TOutputStream>> RunOutputStreams;
    void RegisterOpenEncoder(AVCodecContext* Ctx);
    void RegisterOpenDecoder(AVCodecContext* Ctx);
    void UnregisterOpenEncoder(AVCodecContext* Ctx);
    void UnregisterOpenDecoder(AVCodecContext* Ctx);
    int FindProgramStream(int ProgramId, int CodecType);
    void TranscodeCleanup();

    // ---- packet dispatch ----
    int OutputPacket(TInputStream& Ist, int IstIndex, AVPacket* Pkt);
    void WriteFrame(AVFormatContext* Output, AVPacket* Pkt, TOutputStream& Ost);
    void DoSubtitleOut(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist, const AVSubtitle* Sub,
                       int64_t Pts);

    // The run keeps codec ids as integers.
    bool FindCodecId(const char* Name, int CodecType, int& CodecId, bool Encoder);

    // Units of Unit seconds from the output's start to the recording time, rounded up: the part of
    // the output that data before the recording time fills; INT64_MAX without a recording time.
    int64_t RecordingLimit(AVRational Unit) const;

    // ---- audio output ----
    void DoAudioOut(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist, AVFrame* Frame);
    // At the end of input: what the resampler and the FIFO hold, then what the encoder holds.
    void FlushAudioOutput(AVFormatContext* Output, TOutputStream& Ost);
    int SilenceBufferSize = 0;

    // ---- video output ----
    // FrameSize: bytes of the last packet this call wrote, 0 when the encoder gave none.
    void DoVideoOut(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist, AVFrame* Picture,
                    int& FrameSize);
    void DoVideoStats(TOutputStream& Ost, int FrameSize);
    void FlushVideoOutput(AVFormatContext* Output, TOutputStream& Ost);

    // ---- filter graph ----
    // Builds the pair's graph from the decoder and the settings: 0 when ready; -1 with a refused
    // setting's text in LastError, or LastError untouched for a library failure.
    int ConfigureFilters(TInputStream& Ist, TOutputStream& Ost);
    // LastError becomes "Error opening filters" with the reason, and the run fails with that text.
    [[noreturn]] void RaiseFilterFailure(const std::string& Reason);

    // ---- encoded packets ----
    // Writes every packet the encoder has ready; returns the size of the last one, 0 when there was none.
    int ReceiveEncodedPackets(AVFormatContext* Output, TOutputStream& Ost);

    // ---- progress report ----
    void PrintReport(bool IsLastReport);

  protected:
    // The transcoding run; raises on failure.
    virtual void Transcode();
    bool FExceptionRaised = false;
    std::string FExceptionMessage;
    std::string FLastError;
    int FLastErrorCode = 0;

  private:
    // ---- inputs ----
    void ResetPerFileSettings();
    // Copies the remembered library options that Template holds into a context made later.
    void ApplyRememberedOptions(AVCodecContext* Context, const AVCodecContext* Template, int Flags);
    void ApplyRememberedOptions(AVFormatContext* Context, const AVFormatContext* Template, int Flags);
    // A codec context not yet open whose private options all hold their defaults gives up its
    // private part, which its open makes again just so: a queued job holds no codec state.
    static void ReleaseIdlePrivateState(AVCodecContext* Context);

    // ---- outputs ----
    AVStream* NewOutputStream(AVFormatContext* Output, int FileIndex, std::string& PendingFilters);
    TOutputStreamCodec& OutputStreamCodecOf(int FileIndex, AVStream* St);
    int OutputFileIndexOf(AVFormatContext* Output) const;
    // How a subtitle stream with no codec named goes into Output: the container's own encoder
    // (Encoder), a copy, or not at all.
    enum class TSubtitleRoute { Encode, Copy, None };
    TSubtitleRoute ChooseSubtitleRoute(const AVFormatContext* Output, int FileIndex, AVCodecID& Encoder);
    // The input subtitle stream the run's mapping will give the next subtitle stream of Output, with
    // its input file in InputFile; null when that cannot be told here.
    const AVStream* NextSubtitleSource(const AVFormatContext* Output, int FileIndex, int& InputFile) const;

    // ---- transcoding set-up ----
    void BuildInputTables();
    void BuildOutputTables();
    void MapOutputStream(TOutputStream& Ost, int RunIndex);
    void PrepareStreamCopy(TOutputStream& Ost, TInputStream& Ist);
    void PrepareEncoding(TOutputStream& Ost, TInputStream& Ist, int RunIndex);
    // Raises unless there is a decoder and it knows the picture's format and size.
    void CheckVideoSource(const TInputStream& Ist);
    void OpenTwoPassLog(TOutputStream& Ost, int RunIndex);
    void OpenRunDecoders();
    void OpenRunEncoders();
    void BuildBitstreamFilters(TOutputStream& Ost);
    void CopyMetaDataMaps();
    void WriteHeaders();
    void ReportStreamMapping();

    // ---- packet loop ----
    void RunPacketLoop();
    // The input file to read next, -1 to end; OptsMin is the output time the recording time is held to.
    int ChooseNextInput(double& OptsMin);
    void CorrectTimestamps(AVPacket* Pkt, TInputStream& Ist, int FileIndex);
    void ShutdownRun();
    void CloseOutputs();

    // ---- packet dispatch ----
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
    PacketPtr FLoopPacket, FCopyPacket;

    // ---- audio output ----
    void ConfigureResampler(TOutputStream& Ost, const AVFrame* Frame);
    void FlushResampler(TOutputStream& Ost);
    void WriteAudioFifo(TOutputStream& Ost, uint8_t** Data, int Samples);
    // Of Samples converted samples, those before the recording time; marks the end when it is reached.
    int SamplesBeforeRecordingEnd(TOutputStream& Ost, int Samples);
    void EncodeAudioFifo(AVFormatContext* Output, TOutputStream& Ost, bool Last);
    void SendAudioFrame(AVFormatContext* Output, TOutputStream& Ost, int Samples);

    // ---- video output ----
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
    // One decoded picture, stamped Pts, through the output stream's graph; what comes out is encoded.
    void FilterVideoOut(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist, AVFrame* Picture,
                        int64_t Pts);
    // Encodes every picture the graph has ready; each sets the input stream's time.
    void DrainFilteredPictures(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist);
    // End of input of a stream: its graphs give up the pictures they hold.
    void FlushFilters(TInputStream& Ist, int IstIndex);
    FramePtr FFilteredPicture;
    // The decoded picture turned as its stream's display matrix says; nullptr when it is skipped.
    AVFrame* TurnUpright(TInputStream& Ist, AVFrame* Picture);
    FramePtr FUprightPicture;

    // ---- encoded packets ----
    PacketPtr FEncodedPacket;
    FramePtr FDecodedFrame;

    void ReportRefusedStart(const std::string& Msg);
    void DiscardOutputs();
    void DiscardUnwrittenOutputs();
    void ReleaseOutputFile(int Index);

    std::atomic<bool> FRunning{false};
    std::atomic<bool> FStopRequested{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FTerminated{false};
    // Set once Stop has asked for the report of a job that never started.
    std::atomic<bool> FTerminateRequested{false};
    std::atomic<bool> FPaused{false};
    std::atomic<bool> FHeldByPause{false};
    std::atomic<int> FUsers{0}; // threads still using the engine

    mutable std::mutex FJobLock;
    TFFmpegThread* FJobThread = nullptr;
    std::vector<std::unique_ptr<TThread>> FThreads; // joined before the engine goes

    std::mutex FPauseLock;
    std::condition_variable FPauseCond;

    friend class TEngineThread;

  protected:
    // Lets tests and subclasses mark the end of the run as the loop does.
    void SetFinished(bool Value) { FFinished = Value; }
};
