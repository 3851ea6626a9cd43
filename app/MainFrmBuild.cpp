// The main window's job build: the libraries and the level, the check for spare descriptors, the
// input record, AddJob, the output record from the job's probe and SetJobOutput, the sorting out of
// why a file was refused, the one box of what a command left out, and the files the list holds. The
// rows it adds are TJobRows' (JobRows.cpp).
#include "MainFrmBuild.h"

#include "OptionFrm.h"
#include "RadioGroup.h"
#include "SysUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// The open descriptors as /proc lists them (the listing's own among them); False when the listing
// cannot be made, with why.
bool CountOpenDescriptors(uint64_t& Open, std::error_code& Failure) {
    Open = 0;
    DIR* Listing = opendir("/proc/self/fd");
    if (!Listing) {
        Failure.assign(errno, std::generic_category());
        return false;
    }
    while (const dirent* Entry = readdir(Listing))
        if (std::strcmp(Entry->d_name, ".") != 0 && std::strcmp(Entry->d_name, "..") != 0) ++Open;
    closedir(Listing);
    return true;
}

// Files left out of a command's report are named up to this many.
constexpr qsizetype NamedLeftOut = 10;

// Only regular files are opened: a FIFO or a device named like a clip would block the open for good.
// "" for a regular file, else the system's word for what the name is instead.
std::string NotRegularWhy(const QString& FileName) {
    std::error_code Failure;
    const std::filesystem::file_status Status = std::filesystem::status(PathBytes(FileName), Failure);
    // A picker that could not read a name hands it on with replacement characters, which name nothing.
    if (Failure == std::errc::no_such_file_or_directory && FileName.contains(QChar::ReplacementCharacter))
        return "The file's name cannot be read: it is not UTF-8 text";
    if (Failure) return Failure.message();
    if (Status.type() == std::filesystem::file_type::directory)
        return std::make_error_code(std::errc::is_a_directory).message();
    if (Status.type() != std::filesystem::file_type::regular) return "Not a regular file";
    return "";
}

// The library's word for a result code says why; the probe's and the input's texts add only the name
// and a general word, while the output's names the output that could not be made.
QString RefusalWords(const TSetupRefusal& Refusal) {
    const QString Text = QString::fromStdString(Refusal.Text);
    if (Refusal.Code >= 0) return Text;
    const QString Library = QString::fromStdString(LibraryErrorText(Refusal.Code));
    return Refusal.Kind == TRefusalKind::OutputRefused && !Text.isEmpty() ? Text + ": " + Library : Library;
}

} // namespace

bool TfrmMain::LoadMediaLibraries() {
    return Zelka->LoadLibraries(FServices->ProgramDir.toStdString() + "LibAV", chkVerNum->isChecked());
}

bool TfrmMain::LoadOrSay() {
    if (LoadMediaLibraries()) return true;
    ShowException(MessageWithPeriod(QString::fromStdString(Zelka->LastError())), false);
    return false;
}

void TfrmMain::SetComponentLogLevel() {
    Zelka->SetLogLevel(static_cast<TLogLevel>(std::clamp(grpLogLevel->ItemIndex(), 0, int(llAll))));
}

// ---- spare descriptors ----

bool TDescriptorCount::ToSpare() {
    // A build takes three descriptors and the event loop's threads one or two each; with none left
    // the desktop's event library ends the process, so the last ones stay free.
    constexpr uint64_t Reserve = 32;
    rlimit Limit{};
    if (getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY) return true;
    if (FShort) return false;
    if (!FKnown || FOpen + Reserve >= Limit.rlim_cur) {
        std::error_code Failure;
        FKnown = CountOpenDescriptors(FOpen, Failure);
        // Without the listing (its own descriptor may be the one missing) only a shortage is sure.
        if (!FKnown) {
            FShort = Failure == std::errc::too_many_files_open ||
                     Failure == std::errc::too_many_files_open_in_system;
            return !FShort;
        }
    }
    FShort = FOpen + Reserve >= Limit.rlim_cur;
    return !FShort;
}

// ---- the build of one file ----

void TfrmMain::BuildLoadedJob(const QString& FileName) {
    // A queued file keeps a row until the user removes it.
    TFileFacts Facts;
    if (!BuildOrReport(FileName, Facts)) FRows->AddLeftOut(FileName, Facts);
}

bool TfrmMain::BuildOrReport(const QString& FileName, TFileFacts& Facts) {
    if (!FBuild->Descriptors.ToSpare()) {
        ++FBuild->Report.NoDescriptors;
        return false;
    }
    const int Jobs = Zelka->Jobs().Count();
    const TJobRows::TMark Rows = FRows->Mark();
    TRefusal Refusal;
    try {
        if (ProbeAndSubmit(FileName, Refusal, Facts)) {
            FBuild->Descriptors.JobKept();
            return true;
        }
    } catch (const std::exception& E) {
        // The file is then like one that cannot be opened: whatever the build added, the job and its
        // row, goes again, however far it came, and the caller gives it the row of a file left out.
        while (Zelka->Jobs().Count() > Jobs) Zelka->RemoveJob(Zelka->Jobs().Count() - 1);
        FRows->BackTo(Rows);
        const bool NoMemory = dynamic_cast<const std::bad_alloc*>(&E) != nullptr;
        Refusal.Why = {NoMemory ? TRefusalKind::OutOfMemory : TRefusalKind::InputRefused, 0, E.what()};
        Refusal.FromEngine = dynamic_cast<const FFMpegException*>(&E) != nullptr;
    }
    SortOut(FileName, Refusal);
    return false;
}

void TfrmMain::SortOut(const QString& FileName, const TRefusal& Refusal) {
    switch (Refusal.Why.Kind) {
    case TRefusalKind::OutOfMemory:
        ++FBuild->Report.NoMemory;
        break;
    case TRefusalKind::OutOfDescriptors:
        ++FBuild->Report.NoDescriptors;
        break;
    default:
        LeaveOut(FileName, RefusalWords(Refusal.Why), Refusal.FromEngine);
    }
}

bool TfrmMain::ProbeAndSubmit(const QString& FileName, TRefusal& Refusal, TFileFacts& Facts) {
    if (std::string Why = NotRegularWhy(FileName); !Why.empty()) {
        Refusal.Why = {TRefusalKind::InputRefused, 0, std::move(Why)};
        return false;
    }
    if (!frmOption) {
        frmOption = std::make_unique<TfrmOption>(this, FServices);
        frmOption->NameHeld = [this](const std::string& Name) {
            return FBuild->Held.Holds(Name, Zelka->Jobs());
        };
    }
    CopyChoicesToOptions();
    // The file is opened and analysed once, by its job, and the probe attached to the job's input
    // serves the output record and the row. The input record comes first, for the job's open: it
    // takes nothing from the file but its name, which AddJob fills in, so it is built before the
    // file is shown, its cut range cleared as a new file clears it.
    frmOption->ClearCutRange();
    TInputOptions Input;
    InitInputOptions(Input);
    frmOption->BuildInputOptions(Input);
    const int Index = Zelka->AddJob(PathBytes(FileName), &Input);
    if (Index < 0) {
        const TSetupRefusal& Why = Zelka->LastRefusal();
        // A file that cannot be opened or analysed is told as an error, as one that cannot be read.
        Refusal = {Why, Why.Kind != TRefusalKind::InputRefused || Why.Code >= 0};
        return false;
    }
    TAVProbe& Probe = *Zelka->Jobs()[Index]->Probe();
    struct TForgetProbe {
        TfrmOption& W;
        ~TForgetProbe() { W.ForgetProbe(); }
    } ForgetProbe{*frmOption};
    // No one sees the window: its picture waits until it is shown.
    frmOption->ShowMediaFile(&Probe, false);
    TOutputOptions Output;
    InitOutputOptions(Output);
    frmOption->BuildOutputOptions(Output);
    TAVFileInfo Info;
    Probe.GetFileInfo(Info);
    const int64_t Size = Probe.GetFileSize();
    Facts = {true, Info.Duration, Size, PathText(Output.FileName)};
    return SubmitJob(Index, Input, Output, Info.Duration, Size, &Refusal);
}

void TfrmMain::CopyChoicesToOptions() {
    static const char* const Scales[] = {"320:240", "480:368", "512:384", "640:480"};
    static const char* const VideoRates[] = {"2000", "1500", "1200", "1000", "768"};
    static const char* const AudioRates[] = {"160", "128", "80", "64", "48"};
    const int MP4 = 9;
    frmOption->grpFormats->SetItemIndex(Combo_Function->currentIndex() == 0 ? MP4 : FProfileIndex);
    frmOption->edtOutPath->setText(edtOutPutFolder->text());
    frmOption->chkScale->setChecked(true);
    const int Size = cmbSize->currentIndex();
    if (Size >= 0 && Size < 4)
        frmOption->edtScale->setText(Scales[Size]);
    else if (Size == 4)
        frmOption->chkScale->setChecked(false);
    frmOption->chkAudioBitRate->setChecked(true);
    frmOption->chkVideoBitRate->setChecked(true);
    const int Video = cmbVideo->currentIndex(), Audio = cmbAudio->currentIndex();
    if (Video >= 0 && Video < 5) frmOption->edtVideoBitRate->setText(VideoRates[Video]);
    if (Audio >= 0 && Audio < 5) frmOption->edtAudioBitRate->setText(AudioRates[Audio]);
}

bool TfrmMain::SubmitJob(int Index, const TInputOptions& AInput, TOutputOptions& AOutput, int64_t DurationUs,
                         int64_t FileSize, TRefusal* Refusal) {
    if (!Zelka->SetJobOutput(Index, AOutput.FileName, &AOutput)) {
        if (Refusal) *Refusal = {Zelka->LastRefusal(), true};
        Zelka->RemoveJob(Index);
        return false;
    }
    FRows->AddJob(PathText(AInput.FileName), DurationUs, FileSize, PathText(AOutput.FileName));
    return true;
}

// ---- a command's report ----

TfrmMain::TBuildCommand::TBuildCommand(TfrmMain& Window, int Files) : W(Window) {
    W.FBuild->Report = TBuildReport();
    W.FBuild->Report.Files = Files;
    W.FBuild->Descriptors.Forget();
    W.HoldListedFiles();
}

TfrmMain::TBuildCommand::~TBuildCommand() {
    RunGuarded(*W.FServices, [this] { W.ReportBuilds(); });
}

void TfrmMain::LeaveOut(const QString& FileName, const QString& Why, bool FromEngine) {
    FBuild->Report.LeftOut << ShownFileName(FileName) + ": " + Why;
    FBuild->Report.FromEngine = FBuild->Report.FromEngine && FromEngine;
}

void TfrmMain::ReportBuilds() {
    const TBuildReport Report = std::exchange(FBuild->Report, TBuildReport());
    if (FClosing) return;
    QStringList Lines = Report.LeftOut.mid(0, NamedLeftOut);
    if (Report.LeftOut.size() > NamedLeftOut)
        Lines << QString("and %1 more").arg(Report.LeftOut.size() - NamedLeftOut);
    bool FromEngine = Report.FromEngine;
    const auto Shortage = [&](const char* Reason, int Count) {
        if (Count <= 0) return;
        Lines << QString("%1: %2 of %3 files were left out.").arg(Reason).arg(Count).arg(Report.Files);
        FromEngine = false;
    };
    Shortage("Too many open files", Report.NoDescriptors);
    Shortage("Out of memory", Report.NoMemory);
    if (!Lines.isEmpty()) ShowException(Lines.join('\n'), FromEngine);
}

// ---- the files the list holds ----

void THeldFiles::HoldQueued(const QStringList& Queued, const TFFmpegList& Jobs) {
    FQueued.clear();
    for (const QString& File : Queued) {
        struct stat Info {};
        if (stat(PathBytes(File).c_str(), &Info) == 0 && !Jobs.HoldsFile({Info.st_dev, Info.st_ino}))
            FQueued.insert({Info.st_dev, Info.st_ino});
    }
}

bool THeldFiles::Holds(const std::string& Name, const TFFmpegList& Jobs) const {
    struct stat Info {};
    return stat(Name.c_str(), &Info) == 0 &&
           (FQueued.count({Info.st_dev, Info.st_ino}) > 0 || Jobs.HoldsFile({Info.st_dev, Info.st_ino}));
}

void TfrmMain::HoldListedFiles() {
    FBuild->Held.HoldQueued(FInputFiles, Zelka->Jobs());
}
