#include "AppServices.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLibrary>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QWidget>

#include <fstream>

#include <sys/resource.h>

namespace {

// What the desktop's opener wrote besides its reason; off unless asked for
// (QT_LOGGING_RULES="vidorna.opener.debug=true").
Q_LOGGING_CATEGORY(OpenerLog, "vidorna.opener", QtInfoMsg)

bool OnCdromFileSystem(const QString& Path) {
    const QStorageInfo Info(Path);
    if (!Info.isValid()) return false;
    const QByteArray Type = Info.fileSystemType().toLower();
    const QByteArray Device = Info.device();
    return Type == "iso9660" || Type == "udf" || Device.startsWith("/dev/sr") ||
           Device.startsWith("/dev/cdrom");
}

// What xdg-open's exit code says, for when it writes nothing itself.
QString OpenerExitWhy(int Code) {
    switch (Code) {
    case 1:
        return "The opener did not take the name.";
    case 2:
        return "No such file or directory.";
    case 3:
        return "No program to open it with was found.";
    case 4:
        return "The program that should open it failed.";
    default:
        return QString("The opener ended with code %1.").arg(Code);
    }
}

// The last line in which the opener says why in its own name ("xdg-open: ..."); every other line it
// or the programs it tried wrote goes to the log at the debug level.
QString OpenerReason(const QString& Said) {
    const QStringList Lines = Said.split('\n', Qt::SkipEmptyParts);
    qsizetype Reason = -1;
    for (qsizetype I = 0; I < Lines.size(); ++I)
        if (Lines[I].startsWith("xdg-open: ")) Reason = I;
    for (qsizetype I = 0; I < Lines.size(); ++I)
        if (I != Reason) qCDebug(OpenerLog).noquote() << Lines[I].trimmed();
    return Reason < 0 ? QString() : Lines[Reason].trimmed();
}

// One request to xdg-open, the desktop's opener, read by its exit status without waiting for it. Qt's
// own opener only tells whether xdg-open could be started, not whether it found anything to open with.
void OpenWithDesktop(const QUrl& Url, std::function<void(const TOpened&)> Done) {
    struct TRequest {
        std::function<void(const TOpened&)> Done;
        QByteArray Said;
        bool Told = false;
    };
    auto Request = std::make_shared<TRequest>();
    Request->Done = std::move(Done);
    auto* Opener = new QProcess;
    const auto Tell = [Opener, Request](const TOpened& Outcome) {
        // A failed start reports an error and no end, a crash both: the caller hears once.
        if (Request->Told) return;
        Request->Told = true;
        Opener->deleteLater();
        Request->Done(Outcome);
    };
    QObject::connect(Opener, &QProcess::readyReadStandardError, Opener, [Opener, Request] {
        Request->Said += Opener->readAllStandardError();
        // A program the opener started in its place may go on writing: the end of it is enough.
        if (Request->Said.size() > 4096) Request->Said = Request->Said.right(4096);
    });
    QObject::connect(Opener, &QProcess::errorOccurred, Opener, [Opener, Url, Tell](QProcess::ProcessError E) {
        if (E != QProcess::FailedToStart) return;
        // Without xdg-open, Qt's own route (a desktop portal, a desktop's own opener) may still open it.
        if (QDesktopServices::openUrl(Url))
            Tell({true, QString()});
        else
            Tell({false, "xdg-open: " + Opener->errorString()});
    });
    QObject::connect(Opener, &QProcess::finished, Opener,
                     [Opener, Request, Tell](int Code, QProcess::ExitStatus Status) {
                         Request->Said += Opener->readAllStandardError();
                         const QString Reason = OpenerReason(QString::fromLocal8Bit(Request->Said));
                         if (Status == QProcess::NormalExit && Code == 0) return Tell({true, QString()});
                         Tell({false, !Reason.isEmpty()               ? Reason
                                      : Status == QProcess::CrashExit ? QString("The opener crashed.")
                                                                      : OpenerExitWhy(Code)});
                     });
    Opener->setStandardInputFile(QProcess::nullDevice());
    Opener->setStandardOutputFile(QProcess::nullDevice());
    Opener->start("xdg-open", {Url.isLocalFile() ? Url.toLocalFile() : Url.toString(QUrl::FullyEncoded)});
}

} // namespace

bool RaiseOpenFileLimit() {
    rlimit Limit{};
    if (getrlimit(RLIMIT_NOFILE, &Limit) != 0) return false;
    rlim_t Wanted = Limit.rlim_max;
    // No hard limit: the kernel's own ceiling for descriptors is the most a process can have.
    if (Wanted == RLIM_INFINITY) {
        std::ifstream Ceiling("/proc/sys/fs/nr_open");
        unsigned long long Value = 0;
        if (!(Ceiling >> Value) || Value == 0) return false;
        Wanted = static_cast<rlim_t>(Value);
    }
    if (Limit.rlim_cur != RLIM_INFINITY && Limit.rlim_cur >= Wanted) return false;
    Limit.rlim_cur = Wanted;
    return setrlimit(RLIMIT_NOFILE, &Limit) == 0;
}

void InitConverterResources() {
    static const bool Registered = [] {
        Q_INIT_RESOURCE(Converter);
        return true;
    }();
    (void)Registered;
}

std::shared_ptr<AppServices> MakeDesktopServices() {
    auto S = std::make_shared<AppServices>();
    S->ProgramDir = QCoreApplication::applicationDirPath() + "/";
    S->DefaultDestination = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/";
    S->PowerOff = [] {};
    S->Quit = [] { QCoreApplication::quit(); };
    S->OpenUrl = OpenWithDesktop;
    AppServices* Raw = S.get();
    S->ShowWarning = [Raw](QWidget* Parent, const QString& Text) {
        QMessageBox::warning(Parent, Raw->ApplicationTitle, Text);
    };
    S->ShowError = [Raw](QWidget* Parent, const QString& Text) {
        QMessageBox::critical(Parent, Raw->ApplicationTitle, Text);
    };
    S->ShowInformation = [](QWidget* Parent, const QString& Caption, const QString& Text) {
        QMessageBox::information(Parent, Caption, Text);
    };
    S->RunModal = [](QDialog& Dialog) { return Dialog.exec(); };
    S->PickFile = [](QWidget* Parent, const QString& Caption, const QString& Filter) {
        return QFileDialog::getOpenFileName(Parent, Caption, QString(), Filter, nullptr,
                                            QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    };
    S->PickFolder = [](QWidget* Parent, const QString& Caption, const QString& StartFolder) {
        return QFileDialog::getExistingDirectory(Parent, Caption, StartFolder, QFileDialog::ShowDirsOnly);
    };
    S->IsCdrom = OnCdromFileSystem;
    S->LibraryLoadable = [](const QString& Name) {
        QLibrary Lib(Name);
        const bool Found = Lib.load();
        if (Found) Lib.unload();
        return Found;
    };
    S->HandleException = [Raw](const std::exception& E) {
        Raw->ShowError(nullptr, QString::fromUtf8(E.what()));
    };
    return S;
}

void RunGuarded(const AppServices& Services, const std::function<void()>& Handler) {
    try {
        Handler();
    } catch (const std::exception& E) {
        if (Services.HandleException) Services.HandleException(E);
    }
}

void OpenOrSay(const std::shared_ptr<AppServices>& Services, QWidget* Parent, const QUrl& Url,
               const QString& Failure) {
    // The answer may come after the window that asked has gone.
    const QPointer<QWidget> Owner(Parent);
    Services->OpenUrl(Url, [Services, Owner, Failure](const TOpened& Outcome) {
        if (Outcome.Opened) return;
        RunGuarded(*Services, [&] {
            Services->ShowError(Owner.data(), Outcome.Why.isEmpty() ? Failure : Failure + "\n" + Outcome.Why);
        });
    });
}

void FocusFirstControl(QWidget& Window) {
    // The desktop's styles show the focus once the keyboard has moved it.
    Window.setAttribute(Qt::WA_KeyboardFocusChange);
    for (QWidget* W = Window.nextInFocusChain(); W && W != &Window; W = W->nextInFocusChain())
        if ((W->focusPolicy() & Qt::TabFocus) && W->isEnabled() && W->isVisibleTo(&Window)) {
            W->setFocus(Qt::TabFocusReason);
            return;
        }
}

bool BrowseForFolder(const AppServices& Services, QWidget* Parent, const QString& Caption, QString& Folder) {
    QString Start = QDir(Folder).exists() && !Folder.isEmpty() ? QDir(Folder).absolutePath() : QString();
    const QString Chosen = Services.PickFolder ? Services.PickFolder(Parent, Caption, Start) : QString();
    if (Chosen.isEmpty()) return false;
    QString Path = Chosen;
    while (Path.size() > 1 && Path.endsWith('/')) Path.chop(1);
    Folder = Path == "/" ? Path : Path + "/";
    return true;
}
