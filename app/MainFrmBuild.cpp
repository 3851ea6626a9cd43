// The main window's job build: the libraries and the level, the check for spare descriptors, the
// input record, AddJob, the output record from the job's probe and SetJobOutput, the sorting out of
// why a file was refused, the one box of what a command left out, and the rows of the jobs and of
// the files left out.
#include "MainFrm.h"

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

QString FileNameOf(const QString& FileName) {
    return ShownPath(FileName.mid(FileName.lastIndexOf('/') + 1));
}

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

bool TfrmMain::TDescriptorCount::ToSpare() {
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
    if (!BuildOrReport(FileName, Facts)) AddLeftOutRow(FileName, Facts);
}

bool TfrmMain::BuildOrReport(const QString& FileName, TFileFacts& Facts) {
    if (!FDescriptors.ToSpare()) {
        ++FReport.NoDescriptors;
        return false;
    }
    const int Jobs = Zelka->Jobs().Count(), Rows = lvFiles->rowCount();
    const qsizetype JobRows = FJobRows.size();
    TRefusal Refusal;
    try {
        if (ProbeAndSubmit(FileName, Refusal, Facts)) {
            FDescriptors.JobKept();
            return true;
        }
    } catch (const std::exception& E) {
        // The file is then like one that cannot be opened: no job and no row, however far it came.
        while (Zelka->Jobs().Count() > Jobs) Zelka->RemoveJob(Zelka->Jobs().Count() - 1);
        lvFiles->setRowCount(Rows);
        FJobRows.resize(JobRows);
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
        ++FReport.NoMemory;
        break;
    case TRefusalKind::OutOfDescriptors:
        ++FReport.NoDescriptors;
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
        frmOption = new TfrmOption(this, FServices);
        frmOption->NameHeld = [this](const std::string& Name) { return FHeld.Holds(Name); };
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
    FHeld.Add(AOutput.FileName);
    AddJobRow(PathText(AInput.FileName), DurationUs, FileSize, PathText(AOutput.FileName));
    return true;
}

// ---- a command's report ----

TfrmMain::TBuildCommand::TBuildCommand(TfrmMain& Window, int Files) : W(Window) {
    W.FReport = TBuildReport();
    W.FReport.Files = Files;
    W.FDescriptors.Forget();
    W.HoldListedFiles();
}

TfrmMain::TBuildCommand::~TBuildCommand() {
    RunGuarded(*W.FServices, [this] { W.ReportBuilds(); });
}

void TfrmMain::LeaveOut(const QString& FileName, const QString& Why, bool FromEngine) {
    FReport.LeftOut << FileNameOf(FileName) + ": " + Why;
    FReport.FromEngine = FReport.FromEngine && FromEngine;
}

void TfrmMain::ReportBuilds() {
    const TBuildReport Report = std::exchange(FReport, TBuildReport());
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

void TfrmMain::THeldFiles::Add(const std::string& Name) {
    struct stat Info {};
    if (stat(Name.c_str(), &Info) == 0) FFiles.insert({Info.st_dev, Info.st_ino});
}

bool TfrmMain::THeldFiles::Holds(const std::string& Name) const {
    struct stat Info {};
    return stat(Name.c_str(), &Info) == 0 && FFiles.count({Info.st_dev, Info.st_ino}) > 0;
}

void TfrmMain::HoldListedFiles() {
    FHeld.Clear();
    for (const QString& File : FInputFiles) FHeld.Add(PathBytes(File));
    for (int I = 0; I < Zelka->Jobs().Count(); ++I) FHeld.Add(Zelka->Jobs()[I]->OutputOptions.FileName);
}

// ---- rows ----

int TfrmMain::AddFileRow(const QString& InputFile, const TFileFacts& Facts) {
    // The library's "no duration" is shown as none at all, as -1 is.
    const int64_t Seconds = Facts.DurationUs == AV_NOPTS_VALUE ? 0 : Facts.DurationUs / 1000000;
    const int Row = lvFiles->rowCount();
    lvFiles->insertRow(Row);
    const QString Texts[] = {FileNameOf(InputFile),
                             Facts.Probed ? QString::number(static_cast<qlonglong>(Seconds)) : QString(),
                             Facts.Probed ? QString::number(static_cast<qlonglong>(Facts.FileSize))
                                          : QString(),
                             Facts.OutputFile.isEmpty() ? QString() : FileNameOf(Facts.OutputFile),
                             "",
                             "",
                             "",
                             ""};
    for (int Column = 0; Column < lvFiles->columnCount(); ++Column)
        lvFiles->setItem(Row, Column, new QTableWidgetItem(Texts[Column]));
    lvFiles->item(Row, colName)->setData(Qt::UserRole, InputFile);
    return Row;
}

void TfrmMain::AddJobRow(const QString& InputFile, int64_t DurationUs, int64_t FileSize,
                         const QString& OutputFile) {
    FJobRows << AddFileRow(InputFile, {true, DurationUs, FileSize, OutputFile});
}

void TfrmMain::AddLeftOutRow(const QString& InputFile, const TFileFacts& Facts) {
    SetCell(AddFileRow(InputFile, Facts), colProgress, "Left out");
}
