// The defaults of every setting of a job. What they held was released before (FreeAll), or never made.
#include "FFmpeg.h"
#include "FFmpegRun.h"

// Puts every setting of the job back to its default and empties what the next input would take
// (its time stamp scales) and what the next output would take (its bitstream filter chains, codec
// and format options). The run's tables and the job's files are not touched here.
void TCustomFFmpeg::ResetOptions() {
    FState->NextInputTsScales.clear();
    // With no stream maps, BuildOutputTables skips the count check, and MapOutputStream picks each
    // output's source through ChooseMappedInput.
    StreamMapCount = MetaDataMapCount = 0;

    InputFormat = nullptr;
    OutputFormat = nullptr;
    FrameWidth = FrameHeight = 0;
    FrameAspectRatio = 0;
    FrameAspectRatioSet = false;
    FramePixFmt = -1;
    AudioSampleFmt = -1;
    PadTop = PadBottom = PadLeft = PadRight = 0;
    // Y 16, U and V 128 are black in 8-bit limited-range YUV: the colour PadPicture paints the
    // bands in.
    PadColor = {16, 128, 128};
    CropTop = CropBottom = CropLeft = CropRight = 0;
    // Each stream kind starts with a frame limit as high as an int goes.
    MaxFrames.fill(2147483647);
    FrameRate = {0, 0};
    VideoQScale = 0;
    IntraMatrix = nullptr;
    InterMatrix = nullptr;
    VideoRcOverride = nullptr;
    VideoDisable = 0;
    VideoDiscard = 0;
    VideoCodecName = nullptr;
    VideoCodecTag = 0;
    SameQuality = 0;
    Deinterlace = 0;
    TopFieldFirst = -1;
    MeThreshold = 0;
    IntraDcPrecision = 8;
    LoopInput = 0;
    LoopOutput = -1;
    QpHistogram = 0;
    VideoFilters.clear();
    UseFilters = false;
    IntraOnly = 0;
    AudioSampleRate = 44100;
    AudioQScale = -99999;
    AudioDisable = 0;
    AudioChannels = 2;
    AudioSampleRateSet = AudioChannelsSet = false;
    AudioCodecName = nullptr;
    AudioCodecTag = 0;
    AudioLanguage.clear();
    SubtitleDisable = 0;
    SubtitleCodecName = nullptr;
    SubtitleLanguage.clear();
    MuxPreload = 0.5f;
    MuxMaxDelay = 0.7f;
    RecordingTime = INT64_MAX;
    StartTime = 0;
    RecordingTimestamp = 0;
    DefaultRecordingTimestamp = 0;
    InputTsOffset = 0;
    Title.clear();
    Author.clear();
    Copyright.clear();
    Comment.clear();
    Genre.clear();
    Album.clear();
    Year = Track = 0;
    HexDump = 0;
    PacketDump = 0;
    DoPsnr = 0;
    Pass = 0;
    PassLogFilePrefix.clear();
    AudioStreamCopy = VideoStreamCopy = SubtitleStreamCopy = 0;
    VideoSyncMethod = -1;
    AudioSyncMethod = 0;
    AudioDriftThreshold = 0.1f;
    CopyTimestamps = false;
    Shortest = 0;
    VideoGlobalHeader = 0;
    VStatsFileName = nullptr;
    // 0 means no program: ChooseMappedInput then searches every stream of every input.
    ProgramId = 0;
    RateEmulation = 0;
    VideoChannel = 0;
    VideoStandard = nullptr;
    // 256 leaves the sound as it is, since ApplyVolume scales by Volume/256. PrepareStreamCopy
    // refuses an audio copy for any other value.
    AudioVolume = 256;
    ExitOnError = false;
    Verbose = 1;
    // One thread: EncoderThreads hands 1 on unchanged, because its libx264 rule needs more than
    // one. OpenRunDecoders gives the decoders the same count.
    ThreadCount = 1;
    // OpenRunEncoders adds each opened encoder's extradata to ExtraSize, so these totals must
    // start at zero for each job.
    VideoSize = AudioSize = ExtraSize = 0;
    FramesDuplicated = FramesDropped = 0;
    InputSync = 0;
    LimitFileSize = 0;
    PgmyuvCompat = 0;
    DtsDeltaThreshold = 10;
    SwsFlags = 4;

    OptionNames.clear();
    PendingCodecOptions.clear();
    PendingFormatOptions.clear();
    FormatOptionContext.reset();
    ScalerOptionValues.clear();

    VideoBitstreamFilters.clear();
    AudioBitstreamFilters.clear();
    SubtitleBitstreamFilters.clear();

    TotalOutputDuration = -1;

    FState->Hook.Reset();

    FExceptionRaised = false;
}
