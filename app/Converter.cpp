// The program: one main window and the event loop. It reads no arguments and stores no settings.
// The real power-off lives here only, so nothing the tests link can reach it.
#include "AppServices.h"
#include "FFmpeg.h"
#include "MainFrm.h"
#include "SysUtils.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QIcon>
#include <clocale>

namespace {

// systemd-logind powers the machine off when polkit lets this user; a refusal or a missing bus
// leaves everything as it was.
void PowerOffThroughLogind() {
    QDBusInterface Manager("org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", QDBusConnection::systemBus());
    if (Manager.isValid()) Manager.call("PowerOff", false);
}

// The last line of defence: an exception that escaped a handler reaches the window's exception box
// instead of unwinding through Qt's event loop.
class TConverterApplication : public QApplication {
  public:
    using QApplication::QApplication;
    std::shared_ptr<AppServices> Services;

    bool notify(QObject* Receiver, QEvent* Event) override {
        try {
            return QApplication::notify(Receiver, Event);
        } catch (const std::exception& E) {
            if (Services && Services->HandleException) Services->HandleException(E);
            return false;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    // A large folder queues a job per file. A queued job holds two descriptors (its input and the
    // output file its set-up made); the window's check counts KeptJobDescriptors (4), twice that, for
    // each job kept, so that its count stays above the truth between listings.
    RaiseOpenFileLimit();
    TConverterApplication Application(argc, argv);
    // The media libraries and every statistics file read and write numbers with a ".".
    setlocale(LC_NUMERIC, "C");
    InitDecimalSeparatorFromSystem();
    InitializeEngineUnit();
    InitConverterResources();
    QIcon Icon(":/icons/Converter.png");
    Icon.addFile(":/icons/Converter64.png");
    Application.setWindowIcon(Icon);

    auto Services = MakeDesktopServices();
    Services->PowerOff = PowerOffThroughLogind;
    Application.Services = Services;
    int Result = 0;
    {
        TfrmMain frmMain(Services);
        frmMain.show();
        Result = Application.exec();
    }
    Application.Services.reset();
    FinalizeEngineUnit();
    return Result;
}
