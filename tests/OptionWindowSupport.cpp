/*
 * Builds the scripted desktop services and the options window fixture. The constructor points the
 * program folder at a temporary directory and replaces the services with lambdas. Those lambdas
 * record message boxes, modal runs, picker and CD-ROM questions in the struct's own fields, and
 * answer from fields the test sets. Power-off, quit and opening a URL fail the test. SetUp builds
 * a probe and a window on these services, and Show loads a fixture into the probe before handing
 * it to the window.
 */
#include "OptionWindowSupport.h"

#include <QDir>
#include <filesystem>

TScriptedServices::TScriptedServices() : Services(std::make_shared<AppServices>()) {
    AppServices& S = *Services;
    // A trailing "/" is added. Output defaults to this same folder.
    S.ProgramDir = QString::fromStdString(ProgramFolder.Path()) + "/";
    S.DefaultDestination = S.ProgramDir;
    S.PowerOff = [] { ADD_FAILURE() << "power-off reached"; };
    S.Quit = [] { ADD_FAILURE() << "quit reached"; };
    S.OpenUrl = [](const QUrl& Url, const std::function<void(const TOpened&)>&) {
        ADD_FAILURE() << "opened " << Url.toString().toStdString();
    };
    // Warnings and errors are stored under fixed captions, while information boxes keep their
    // caption, so a test can tell which service was used.
    S.ShowWarning = [this](QWidget*, const QString& Text) { Boxes.push_back({"warning", Text}); };
    S.ShowError = [this](QWidget*, const QString& Text) { Boxes.push_back({"error", Text}); };
    S.ShowInformation = [this](QWidget*, const QString& Caption, const QString& Text) {
        Boxes.push_back({Caption, Text});
    };
    // Every run is counted; the dialog's result is whatever the test's Modal returns, 0 unless it
    // is replaced.
    S.RunModal = [this](QDialog& D) {
        ++ModalCount;
        return Modal(D);
    };
    S.PickFile = [](QWidget*, const QString&, const QString&) { return QString(); };
    S.PickFolder = [this](QWidget*, const QString& Caption, const QString& Start) {
        ++PickCount;
        PickCaption = Caption;
        PickStart = Start;
        return PickAnswer;
    };
    S.IsCdrom = [this](const QString& Path) {
        CdromAsked.push_back(Path);
        return Cdrom(Path);
    };
    S.LibraryLoadable = [this](const QString& Name) { return Loadable(Name); };
    S.HandleException = [this](const std::exception& E) { Boxes.push_back({"exception", E.what()}); };
}

void OptionWindowTest::SetUp() {
    ASSERT_TRUE(LoadMediaLibraries());
    Probe = std::make_unique<TAVProbe>();
    Window = std::make_unique<TfrmOption>(nullptr, Fake.Services);
}

void OptionWindowTest::TearDown() {
    // The window was given Probe.get() by Show, so it is freed before the probe it points to.
    Window.reset();
    Probe.reset();
}

void OptionWindowTest::Show(const std::string& File, const std::string& Format) {
    ASSERT_TRUE(Probe->LoadFile(File, Format)) << Probe->LastError();
    Window->ShowMediaFile(Probe.get());
}

void OptionWindowTest::PutHookFiles(const std::vector<std::string>& Names) {
    const std::string Folder = Fake.ProgramFolder.File("vhook");
    std::filesystem::create_directories(Folder);
    // The files are left empty; only their names matter to the window's plug-in checks.
    for (const std::string& N : Names) WriteTextFile(Folder + "/" + N, "");
}

QRgb PreviewBackground() {
    return qRgb(0xA6, 0xCA, 0xF0);
}
