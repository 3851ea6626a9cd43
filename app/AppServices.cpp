#include "AppServices.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLibrary>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStorageInfo>

#include <fstream>

#include <sys/resource.h>

namespace {

bool OnCdromFileSystem(const QString& Path) {
    const QStorageInfo Info(Path);
    if (!Info.isValid()) return false;
    const QByteArray Type = Info.fileSystemType().toLower();
    const QByteArray Device = Info.device();
    return Type == "iso9660" || Type == "udf" || Device.startsWith("/dev/sr") ||
           Device.startsWith("/dev/cdrom");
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
    S->OpenUrl = [](const QUrl& Url) { return QDesktopServices::openUrl(Url); };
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

bool BrowseForFolder(const AppServices& Services, QWidget* Parent, const QString& Caption, QString& Folder) {
    QString Start = QDir(Folder).exists() && !Folder.isEmpty() ? QDir(Folder).absolutePath() : QString();
    const QString Chosen = Services.PickFolder ? Services.PickFolder(Parent, Caption, Start) : QString();
    if (Chosen.isEmpty()) return false;
    QString Path = Chosen;
    while (Path.size() > 1 && Path.endsWith('/')) Path.chop(1);
    Folder = Path == "/" ? Path : Path + "/";
    return true;
}
