#include "AppTestSupport.h"

#include "ComponentSupport.h"
#include "RemuxSupport.h"
#include "SysUtils.h"

#include <QDialog>
#include <QTableWidget>

#include <filesystem>

std::string AppFixture(const std::string& Name) {
    const std::string Av = "-f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=f=440:r=44100 ";
    if (Name == "short") return ComponentFixture("short");
    if (Name == "long") return MakeFixture("app-long60.avi", Av + "-t 60 -c:v mpeg4 -g 25 -c:a mp2 -b:a 64k");
    if (Name == "odd")
        return MakeFixture("app-odd.mkv",
                           "-f lavfi -i testsrc=size=97x65:rate=25 -t 1 -pix_fmt yuv420p -c:v ffv1");
    if (Name == "text") {
        const std::string Path = MakeFixture("app-short-copy.avi", Av + "-t 1 -c:v mpeg4 -c:a mp2") + ".txt";
        if (!FileExists(Path)) WriteTextFile(Path, "not a media file\n");
        return Path;
    }
    ADD_FAILURE() << "no fixture " << Name;
    return "";
}

std::string CopyOf(const std::string& Fixture, const TTempDir& Dir, const std::string& Name) {
    const std::string Path = Dir.File(Name);
    std::filesystem::copy_file(Fixture, Path, std::filesystem::copy_options::overwrite_existing);
    return Path;
}

TScriptedDesktop::TScriptedDesktop() : Services(std::make_shared<AppServices>()) {
    Destination = QString::fromStdString(Dir.Path()) + "/Videos/";
    AppServices& S = *Services;
    S.ProgramDir = QString::fromStdString(ProgramDir());
    S.DefaultDestination = Destination;
    S.PowerOff = [this] { ++PowerOffs; };
    S.Quit = [this] { ++Quits; };
    S.OpenUrl = [this](const QUrl& Url) { Opened << Url; };
    S.ShowWarning = [this](QWidget*, const QString& Text) { Warnings << Text; };
    S.ShowError = [this](QWidget*, const QString& Text) { Errors << Text; };
    S.ShowInformation = [this](QWidget*, const QString&, const QString& Text) { Informations << Text; };
    S.RunModal = [this](QDialog&) {
        ++Modals;
        return int(QDialog::Rejected);
    };
    S.PickFile = [this](QWidget*, const QString&, const QString& Filter) {
        ++FilePicks;
        LastFilter = Filter;
        return Files.isEmpty() ? QString() : Files.takeFirst();
    };
    S.PickFolder = [this](QWidget*, const QString&, const QString&) {
        ++FolderPicks;
        if (WhilePickingFolder) WhilePickingFolder();
        return Folders.isEmpty() ? QString() : Folders.takeFirst();
    };
    S.IsCdrom = [](const QString&) { return false; };
    S.LibraryLoadable = [](const QString&) { return false; };
}

void WindowTest::SetUp() {
    ASSERT_TRUE(LoadMediaLibraries());
}

void WindowTest::TearDown() {
    W.reset();
}

TfrmMain& WindowTest::NewWindow() {
    W.reset();
    W = std::make_unique<TfrmMain>(Desktop.Services);
    W->show();
    return *W;
}

void WindowTest::OpenFile(const std::string& File) {
    Desktop.Files << QString::fromStdString(File);
    W->btnOpenClick();
}

bool WindowTest::StartAndWait(int WatchdogMs) {
    W->btnOKClick();
    return RunEventsUntil([this] { return !W->Running(); }, WatchdogMs);
}

QString WindowTest::Cell(int Row, int Column) const {
    const QTableWidgetItem* Item = W->lvFiles->item(Row, Column);
    return Item ? Item->text() : QString("<no cell>");
}

int WindowTest::Rows() const {
    return W->lvFiles->rowCount();
}

QStringList WindowTest::Column(int Column) const {
    QStringList Texts;
    for (int Row = 0; Row < Rows(); ++Row) Texts << Cell(Row, Column);
    return Texts;
}
