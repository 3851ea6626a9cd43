// The option records and the job set-up from them: AddJob opens a job's input from a TInputOptions
// record, SetJobOutput gives it an output from a TOutputOptions record. The order of the steps decides
// which setting wins: option lines first, then the typed fields, the target preset last.
#include "ZelkConverterInternal.h"

#include "LoadFacade.h"
#include "MyUtils.h"
#include "SysUtils.h"

#include <ctime>
#include <limits>
#include <new>

namespace {
// Milliseconds text to microseconds; -1 ms when it is not a number, saturated where it would overflow.
int64_t PeriodBound(const std::string& Text) {
    int64_t ms = 0;
    if (!TryStrToInt64(Text, ms)) ms = -1;
    constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 1000;
    if (ms > limit) return std::numeric_limits<int64_t>::max();
    if (ms < -limit) return std::numeric_limits<int64_t>::min();
    return ms * 1000;
}

// Every line break (CR, LF, CR LF or LF CR) as one LF.
std::string WithLineFeeds(const std::string& Text) {
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        char c = Text[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        out += '\n';
        if (i + 1 < Text.size() && (Text[i + 1] == '\r' || Text[i + 1] == '\n') && Text[i + 1] != c) ++i;
    }
    return out;
}

void SetIfPositive(TCustomFFmpeg& Job, const char* Name, int32_t Value) {
    if (Value > 0) Job.SetAVOptionInt(Name, Value);
}

// The set-up steps call into the libraries from their first step on.
const char* const LibrariesNotLoadedText = "The media libraries are not loaded";
} // namespace

std::recursive_mutex& SetupLock() {
    // Never destroyed: a converter may go while the program ends.
    static auto* Lock = new std::recursive_mutex;
    return *Lock;
}

// ---- records ----

size_t FixedTextLength(const std::string& S, size_t Max) {
    if (S.size() <= Max) return S.size();
    size_t n = Max;
    // Back to the lead byte of the character that would be cut.
    while (n > 0 && (static_cast<unsigned char>(S[n]) & 0xC0) == 0x80) --n;
    return n;
}

void InitInputOptions(TInputOptions& R) {
    R = TInputOptions{};
}

void InitOutputOptions(TOutputOptions& R) {
    R = TOutputOptions{};
}

void TFFmpeg::SetInputOptions(const TInputOptions& R) {
    InputOptions = R;
}
void TFFmpeg::SetOutputOptions(const TOutputOptions& R) {
    OutputOptions = R;
}
void TFFmpeg::ResetInputOptions() {
    InitInputOptions(InputOptions);
}
void TFFmpeg::ResetOutputOptions() {
    InitOutputOptions(OutputOptions);
}

void TFFmpeg::ApplyOptionText(const std::string& Text) {
    std::string t = WithLineFeeds(Trim(Text));
    while (!t.empty()) {
        std::string line = TakeToken(t, "\n", true);
        // Not trimmed: blanks around "=" belong to the name or the value.
        std::string name = TakeToken(line, "=", true);
        ParseOption(name, line);
    }
}

// ---- set-up steps ----

int64_t LocalDateTimeToUnix(TDateTime DateTime) {
    return Round64((DateTime - UnixDateDelta - LocalTimeZoneOffset()) * 86400.0);
}

void ParsePTSPeriods(TCustomFFmpeg& Job, const std::string& Text) {
    std::string t = Trim(Text);
    std::vector<THookTimeRange> ranges;
    ranges.reserve(1 + static_cast<size_t>(std::count(t.begin(), t.end(), ',')));
    while (!t.empty()) {
        std::string item = Trim(TakeToken(t, ",", true));
        const int64_t start = PeriodBound(Trim(TakeToken(item, "-", true)));
        const int64_t end = PeriodBound(item);
        if (start <= end && end >= 0) ranges.push_back({start, end});
    }
    Job.SetHookTimeRanges(ranges);
}

void ApplyOutputOptions(TCustomFFmpeg& Job, const TOutputOptions& R) {
    Job.SetOutputFormat(R.FormatName);
    SetIfPositive(Job, "packetsize", R.PacketSize);
    SetIfPositive(Job, "muxrate", R.MuxRate);
    Job.SetMuxMaxDelay(R.MuxDelay);
    Job.SetMuxPreload(R.MuxPreload);

    Job.SetAudioCodec(R.AudioCodec);
    if (R.DisableAudio) Job.AudioDisable = 1;
    Job.SetAudioVolume(R.AudioVolume);
    Job.SetAudioChannels(R.AudioChannels);
    Job.SetAudioSampleRate(R.AudioSampleRate);
    SetIfPositive(Job, "ab", R.AudioBitRate);
    SetIfPositive(Job, "abt", R.AudioBitRateTolerance);
    Job.AudioLanguage = R.AudioLanguage;
    Job.SetAudioSyncMethod(R.AudioSyncMethod);
    Job.SetAudioTag(R.AudioTag);

    Job.SetVideoCodec(R.VideoCodec);
    if (R.DisableVideo) Job.VideoDisable = 1;
    Job.SetFrameRate(R.FrameRate);
    Job.SetFrameSize(R.FrameSize);
    Job.SetAspectRatio(R.AspectRatio);
    Job.SetCropTop(R.CropTop);
    Job.SetCropBottom(R.CropBottom);
    Job.SetCropLeft(R.CropLeft);
    Job.SetCropRight(R.CropRight);
    Job.SetPadTop(R.PadTop);
    Job.SetPadBottom(R.PadBottom);
    Job.SetPadLeft(R.PadLeft);
    Job.SetPadRight(R.PadRight);
    Job.SetPadColor(static_cast<uint32_t>(ColorToRGB(R.PadColor)));
    SetIfPositive(Job, "gop", R.GopSize);
    SetIfPositive(Job, "vb", R.VideoBitRate);
    SetIfPositive(Job, "maxrate", R.MaxRate);
    SetIfPositive(Job, "minrate", R.MinRate);
    SetIfPositive(Job, "bt", R.BitRateTolerance);
    SetIfPositive(Job, "bufsize", R.BufferSize);
    Job.SetVideoSyncMethod(R.VideoSyncMethod);
    Job.SetVideoTag(R.VideoTag);
    Job.SetVideoFilters(R.VideoFilters);

    if (R.DisableSubtitle) Job.SubtitleDisable = 1;
    Job.SubtitleLanguage = R.SubtitleLanguage;
    Job.CopyTimestamps = R.CopyTimestamp;
    // The inputs are open already and their offsets were made without it.
    if (R.CopyTimestamp) Job.DeriveInputTsOffsets();
    Job.SetRecordingTimeMs(R.DurationMs);
    // "Now" as the clock has it: the standard-time offset of the conversion would be an hour off in summer.
    // It stamps only an output whose input tells no recording time.
    if (R.Timestamp == 0)
        Job.DefaultRecordingTimestamp = static_cast<int64_t>(std::time(nullptr));
    else if (R.Timestamp > 0)
        Job.RecordingTimestamp = LocalDateTimeToUnix(R.Timestamp);
    Job.SetYear(R.Year);
    Job.SetTrack(R.Track);
    Job.SetTitle(GetFixedText(R.Title));
    Job.SetAuthor(GetFixedText(R.Author));
    Job.SetCopyright(GetFixedText(R.Copyright));
    Job.SetComment(GetFixedText(R.Comment));
    Job.SetAlbum(GetFixedText(R.Album));
    Job.SetGenre(GetFixedText(R.Genre));
}

void ApplyTargetOptions(TCustomFFmpeg& Job, const TOutputOptions& R) {
    const char* norm = R.TargetNorm == 1 ? "pal" : R.TargetNorm == 2 ? "ntsc" : "auto";
    const char* fallback = R.FallbackNorm == 1 ? "pal" : "ntsc";
    static const char* const targets[] = {"vcd", "svcd", "dvd"};
    if (R.Target >= 1 && R.Target <= 3) Job.ApplyTarget(targets[R.Target - 1], norm, fallback);
}

// ---- the component's set-up operations ----

TSetupRefusal StepRefusal(TRefusalKind Step, int Code, std::string Text) {
    const bool noDescriptor = Code == AVERROR(EMFILE) || Code == AVERROR(ENFILE);
    return {noDescriptor ? TRefusalKind::OutOfDescriptors : Step, Code, std::move(Text)};
}

void TCustomFFmpegVCL::KeepFailure(const std::exception& E, TRefusalKind Step) {
    if (dynamic_cast<const std::bad_alloc*>(&E))
        FLastRefusal = {TRefusalKind::OutOfMemory, AVERROR(ENOMEM), E.what()};
    else
        FLastRefusal = {Step, 0, E.what()};
}

bool TCustomFFmpegVCL::FindFileUserAnywhere(const TFileIdentity& File, bool Written, std::string& Name,
                                            const TFFmpeg* Skip) const {
    return FJobs->FindFileUser(File, Written, Name, Skip) || AnyLiveConverter([&](const TCustomFFmpegVCL& C) {
               return &C != this && C.FJobs->FindFileUser(File, Written, Name, Skip);
           });
}

int TCustomFFmpegVCL::AddJob(const std::string& FileName, TInputOptions* Options) {
    CheckNotInOwnEvent("AddJob",
                       "opening its input takes the codec lock, which comes before the events' lock");
    CheckNoRun("AddJob");
    std::lock_guard<std::recursive_mutex> setup(SetupLock());
    if (!LibrariesLoaded()) {
        FLastRefusal = {TRefusalKind::NotLoaded, 0, LibrariesNotLoadedText};
        return -1;
    }
    // Before anything opens the file: a job's run would empty it under this one, in any converter.
    if (TFileIdentity file; FileIdentityOf(FileName, file))
        if (std::string writer; FindFileUserAnywhere(file, true, writer)) {
            FLastRefusal = {TRefusalKind::InputRefused, 0,
                            Format("Input %s is already the output of %s", FileName.c_str(), writer.c_str())};
            return -1;
        }
    auto job = std::make_unique<TFFmpeg>();
    try {
        // Set-up messages already reach OnLog, with index -1 until the job is added.
        job->OnLog = [this](TCustomFFmpeg* Sender, int ALevel, const std::string& AMsg) {
            DoLog(Sender, ALevel, AMsg);
        };
        job->InitContexts();
        job->SetLogLevel(static_cast<int>(LogLevel()) - 1);
        if (Options) {
            if (Options->FileName.empty()) Options->FileName = FileName;
            job->SetInputOptions(*Options);
            job->ApplyOptionText(Options->ExtOptions);
            job->SetInputFormat(Options->FormatName);
            job->SetStartTime(static_cast<int64_t>(Options->StartTimeMs) * 1000);
            job->SetProgramId(Options->ProgramId);
        } else {
            job->ResetInputOptions();
        }
        if (!job->AddInputFile(FileName)) {
            job->OnLog = nullptr;
            FLastRefusal = StepRefusal(TRefusalKind::InputRefused, job->LastErrorCode(), job->LastError());
            return -1;
        }
        job->Probe()->Attach(job->InputContext(job->InputCount() - 1));
        BindJobEvents(*job);
        return FJobs->Add(std::move(job));
    } catch (const std::exception& E) {
        KeepFailure(E, TRefusalKind::InputRefused);
        return -1;
    }
}

bool TCustomFFmpegVCL::SetJobOutput(int Index, const std::string& FileName, TOutputOptions* Options) {
    // Outside the handler: a bad index is the caller's fault and reaches the caller.
    TFFmpeg* job = FJobs->GetItem(Index);
    // A running job's thread reads its outputs.
    CheckNoRun("SetJobOutput");
    std::lock_guard<std::recursive_mutex> setup(SetupLock());
    if (!LibrariesLoaded()) {
        FLastRefusal = {TRefusalKind::NotLoaded, 0, LibrariesNotLoadedText};
        return false;
    }
    try {
        if (Options) {
            if (Options->FileName.empty()) Options->FileName = FileName;
            job->SetOutputOptions(*Options);
            job->ApplyOptionText(Options->ExtOptions);
            ApplyOutputOptions(*job, *Options);
            ApplyTargetOptions(*job, *Options);
            if (Options->UseCustomHook)
                job->OnCustomHook = [this](TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber,
                                           int64_t APTS, bool& AUpdate, bool& AStopHook) {
                    DoCustomHook(Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
                };
            else if (Options->UseBeforeHook)
                job->OnBeforeHook = [this](TCustomFFmpeg* Sender, int64_t APTS, THookAction& AHookAction) {
                    DoBeforeHook(Sender, APTS, AHookAction);
                };
            else
                ParsePTSPeriods(*job, Options->HookPeriods);
        } else {
            job->ResetOutputOptions();
        }
        // The name looked up once, before the engine takes the file: its run would empty another
        // job's output or input, in any converter. The job's own inputs are the engine's to refuse.
        if (TFileIdentity file; FileIdentityOf(FileName, file)) {
            if (std::string writer; FindFileUserAnywhere(file, true, writer)) {
                FLastRefusal = {
                    TRefusalKind::OutputRefused, 0,
                    Format("Output %s is already the output of %s", FileName.c_str(), writer.c_str())};
                return false;
            }
            if (std::string input; FindFileUserAnywhere(file, false, input, job)) {
                FLastRefusal = {
                    TRefusalKind::OutputRefused, 0,
                    Format("Output %s would overwrite the input %s", FileName.c_str(), input.c_str())};
                return false;
            }
        }
        if (job->AddOutputFile(FileName)) {
            if (TFileIdentity output; job->OutputIdentity(job->OutputCount() - 1, output))
                FJobs->NoteOutput(job, output);
            return true;
        }
        FLastRefusal = StepRefusal(TRefusalKind::OutputRefused, job->LastErrorCode(), job->LastError());
        return false;
    } catch (const std::exception& E) {
        KeepFailure(E, TRefusalKind::OutputRefused);
        return false;
    }
}
