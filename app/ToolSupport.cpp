/*
 * Sets up what the hand-run tools need. TToolStartUp sets the offscreen platform when none is set,
 * creates the application, and starts the engine unit for the object's lifetime.
 * MakeScriptedServices replaces the desktop services' pickers and boxes with list answers and
 * printing. The event helpers run the loop until a deadline, and MakeClip runs the ffmpeg program
 * through the shell.
 */
#include "ToolSupport.h"

#include "FFmpeg.h"
#include "SysUtils.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QIcon>
#include <QThread>
#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {

// Before the application object exists.
int& OffscreenUnlessChosen(int& argc) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return argc;
}

} // namespace

TToolStartUp::TToolStartUp(int& argc, char** argv)
    : FApplication(std::make_unique<QApplication>(OffscreenUnlessChosen(argc), argv)) {
    // Number conversions in the C library use a point whatever the user's locale is.
    setlocale(LC_NUMERIC, "C");
    InitDecimalSeparatorFromSystem();
    InitializeEngineUnit();
    InitConverterResources();
    FApplication->setWindowIcon(QIcon(":/icons/Converter.png"));
}

TToolStartUp::~TToolStartUp() {
    FinalizeEngineUnit();
}

std::shared_ptr<AppServices> MakeScriptedServices(const QString& Destination, QStringList& Files,
                                                  QStringList& Folders) {
    auto S = MakeDesktopServices();
    S->DefaultDestination = Destination;
    // Files and Folders are captured by reference, so they must outlive the services. Each pick
    // takes the first entry, and an empty string is returned once the list is used up.
    S->PickFile = [&Files](QWidget*, const QString&, const QString&) {
        return Files.isEmpty() ? QString() : Files.takeFirst();
    };
    S->PickFolder = [&Folders](QWidget*, const QString&, const QString&) {
        return Folders.isEmpty() ? QString() : Folders.takeFirst();
    };
    auto Print = [](const char* Kind, const QString& Text) {
        std::printf("%s box: %s\n", Kind, qPrintable(Text));
    };
    S->ShowWarning = [Print](QWidget*, const QString& Text) { Print("warning", Text); };
    S->ShowError = [Print](QWidget*, const QString& Text) { Print("error", Text); };
    S->ShowInformation = [Print](QWidget*, const QString&, const QString& Text) {
        Print("information", Text);
    };
    S->OpenUrl = [](const QUrl&, const std::function<void(const TOpened&)>& Done) {
        Done({true, QString()});
    };
    S->Quit = [] {};
    return S;
}

bool RunEventsUntil(const std::function<bool()>& Done, int Ms) {
    QDeadlineTimer Until(Ms);
    // Done is tested before the deadline, so a condition that already holds returns true even when
    // Ms is 0.
    while (!Done()) {
        if (Until.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void RunEventsFor(int Ms) {
    QDeadlineTimer Until(Ms);
    // The outer limit is 1000 ms longer than Ms, so the inner deadline always ends the run first.
    RunEventsUntil([&] { return Until.hasExpired(); }, Ms + 1000);
}

bool MakeClip(const QString& File, const QString& Arguments) {
    // The file name is single-quoted for the shell, but the arguments are not, so spaces split
    // them into separate words.
    const QString Command = "ffmpeg -nostdin -v error -y " + Arguments + " '" + File + "'";
    const bool Made = std::system(Command.toLocal8Bit().constData()) == 0;
    if (!Made) std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(Command));
    return Made;
}
