// Renders every window of the program in its main states to PNG files, for looking at them:
//
//   ui_snapshot [folder]     (default: ./snapshots)
//
// It drives the real main window with the real converter on three small files it makes with the
// ffmpeg program; pickers and message boxes are scripted, so nothing waits for a user. On an X server
// (QT_QPA_PLATFORM=xcb, e.g. under Xvfb) it also saves what the screen shows in each state.
#include "AppServices.h"
#include "FFmpeg.h"
#include "MainFrm.h"
#include "OptionFrm.h"
#include "SysUtils.h"
#include "ufrmAbout.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

QString OutDir;

void Pump(int Ms) {
    QDeadlineTimer Until(Ms);
    while (!Until.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

bool WaitFor(const std::function<bool()>& Done, int Ms) {
    QDeadlineTimer Until(Ms);
    while (!Done()) {
        if (Until.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

void Save(const QImage& Image, const QString& Name) {
    const QString File = OutDir + "/" + Name + ".png";
    std::printf("%s %s\n", Image.save(File) ? "wrote" : "could not write", qPrintable(File));
}

// The widget as it draws itself and, on a real screen, the screen around it.
void Snap(QWidget* W, const QString& Name) {
    Pump(150);
    Save(W->grab().toImage(), Name);
    if (QGuiApplication::platformName() != "offscreen")
        if (QScreen* S = W->screen()) Save(S->grabWindow(0).toImage(), "screen-" + Name);
}

// The window with its open menus drawn on top at their places.
void SnapWithMenus(QWidget* W, const QList<QMenu*>& Menus, const QString& Name) {
    Pump(150);
    const QPoint Origin = W->mapToGlobal(QPoint(0, 0));
    QRect Area(QPoint(0, 0), W->size());
    for (QMenu* M : Menus) Area |= QRect(M->pos() - Origin, M->size());
    QImage Canvas(Area.size(), QImage::Format_ARGB32_Premultiplied);
    Canvas.fill(Qt::white);
    QPainter P(&Canvas);
    P.drawPixmap(-Area.topLeft(), W->grab());
    for (QMenu* M : Menus) P.drawPixmap(M->pos() - Origin - Area.topLeft(), M->grab());
    P.end();
    Save(Canvas, Name);
    if (QGuiApplication::platformName() != "offscreen")
        if (QScreen* S = W->screen()) Save(S->grabWindow(0).toImage(), "screen-" + Name);
}

QString MakeClip(const QString& Dir, const QString& Name, const QString& Source) {
    const QString File = Dir + "/" + Name;
    const QString Command =
        "ffmpeg -nostdin -v error -y -f lavfi -i " + Source +
        " -f lavfi -i sine=frequency=440:duration=30 -shortest -c:v mpeg4 -q:v 4 -c:a mp2 '" + File + "'";
    if (std::system(Command.toLocal8Bit().constData()) != 0)
        std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(Command));
    return File;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication Application(argc, argv);
    setlocale(LC_NUMERIC, "C");
    InitDecimalSeparatorFromSystem();
    InitializeEngineUnit();
    InitConverterResources();
    Application.setWindowIcon(QIcon(":/icons/Converter.png"));
    OutDir = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("snapshots")).absolutePath();
    QDir().mkpath(OutDir);

    QTemporaryDir Work;
    const QString Media = Work.path() + "/media", Destination = Work.path() + "/Videos/";
    QDir().mkpath(Media);
    const QStringList Clips = {
        MakeClip(Media, "holiday.avi", "testsrc=size=640x480:rate=25:duration=30"),
        MakeClip(Media, "concert.avi", "smptebars=size=640x480:rate=25:duration=30"),
        MakeClip(Media, "garden.avi", "testsrc2=size=640x480:rate=25:duration=30"),
    };

    auto Services = MakeDesktopServices();
    Services->DefaultDestination = Destination;
    int NextClip = 0;
    Services->PickFile = [&](QWidget*, const QString&, const QString&) { return Clips.value(NextClip++); };
    Services->PickFolder = [](QWidget*, const QString&, const QString&) { return QString(); };
    Services->ShowWarning = [](QWidget*, const QString& Text) {
        std::printf("warning box: %s\n", qPrintable(Text));
    };
    Services->ShowError = [](QWidget*, const QString& Text) {
        std::printf("error box: %s\n", qPrintable(Text));
    };
    Services->ShowInformation = [](QWidget*, const QString&, const QString& Text) {
        std::printf("information box: %s\n", qPrintable(Text));
    };
    Services->OpenUrl = [](const QUrl&) {};
    Services->Quit = [] {};

    {
        TfrmMain Main(Services);
        Main.show();
        Snap(&Main, "main-empty");

        for (int I = 0; I < Clips.size(); ++I) Main.btnOpenClick();
        Main.lvFiles->selectRow(1);
        Snap(&Main, "main-queued");

        Main.Btn_ProfileClick();
        QMenu* Video = Main.PopupMenu2->actions().value(0) ? Main.PopupMenu2->actions()[0]->menu() : nullptr;
        Pump(100);
        if (Video) {
            Main.PopupMenu2->setActiveAction(Main.PopupMenu2->actions()[0]);
            Video->popup(Main.PopupMenu2->pos() +
                         QPoint(Main.PopupMenu2->width() - 4,
                                Main.PopupMenu2->actionGeometry(Main.PopupMenu2->actions()[0]).top()));
        }
        SnapWithMenus(&Main, Video ? QList<QMenu*>{Main.PopupMenu2, Video} : QList<QMenu*>{Main.PopupMenu2},
                      "main-profile-menu");
        if (Video) Video->hide();
        Main.PopupMenu2->hide();
        Main.ProfileItemClick(Main.ProfileItems.value(3));
        Main.Combo_Function->setCurrentIndex(1);
        Snap(&Main, "main-profile-chosen");
        Main.Combo_Function->setCurrentIndex(0);

        Main.Zelka->SetProgressInterval(200);
        Main.btnOKClick();
        auto Progressing = [&] {
            for (int Row = 0; Row < Main.lvFiles->rowCount(); ++Row) {
                const QString P = Main.lvFiles->item(Row, TfrmMain::colProgress)->text();
                if (P.isEmpty() || P == "100%") return false;
            }
            return Main.lvFiles->rowCount() > 0;
        };
        if (!WaitFor(Progressing, 30000)) std::printf("the run showed no progress on every row in time\n");
        Snap(&Main, "main-running");
        if (!WaitFor([&] { return !Main.Running(); }, 120000)) std::printf("the run did not end in time\n");
        Snap(&Main, "main-finished");

        if (Main.frmOption) {
            Main.frmOption->show();
            Snap(Main.frmOption, "options");
            Main.frmOption->hide();
        }
        TfrmAbout About(Services);
        About.show();
        Snap(&About, "about");
        About.hide();
    }
    FinalizeEngineUnit();
    return 0;
}
