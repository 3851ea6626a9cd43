// Renders every window of the program in its main states to PNG files, for looking at them:
//
//   ui_snapshot [folder]     (default: ./snapshots)
//
// It drives the real main window with the real converter on three small files it makes with the
// ffmpeg program; pickers and message boxes are scripted, so nothing waits for a user. On an X server
// (QT_QPA_PLATFORM=xcb, e.g. under Xvfb) it also saves what the screen shows in each state.
#include "AVProbe.h"
#include "MainFrm.h"
#include "OptionFrm.h"
#include "ToolSupport.h"
#include "ufrmAbout.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstdio>

namespace {

QString OutDir;

void Save(const QImage& Image, const QString& Name) {
    const QString File = OutDir + "/" + Name + ".png";
    std::printf("%s %s\n", Image.save(File) ? "wrote" : "could not write", qPrintable(File));
}

void SaveScreen(QWidget* W, const QString& Name) {
    if (QGuiApplication::platformName() == "offscreen") return;
    if (QScreen* S = W->screen()) Save(S->grabWindow(0).toImage(), "screen-" + Name);
}

// The widget as it draws itself and, on a real screen, the screen around it.
void Snap(QWidget* W, const QString& Name) {
    RunEventsFor(150);
    Save(W->grab().toImage(), Name);
    SaveScreen(W, Name);
}

// The window with its open menus drawn on top at their places.
void SnapWithMenus(QWidget* W, const QList<QMenu*>& Menus, const QString& Name) {
    RunEventsFor(150);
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
    SaveScreen(W, Name);
}

QString Clip(const QString& Dir, const QString& Name, const QString& Picture) {
    const QString File = Dir + "/" + Name;
    MakeClip(File, "-f lavfi -i " + Picture +
                       " -f lavfi -i sine=frequency=440:duration=30 -shortest -c:v mpeg4 -q:v 4 -c:a mp2");
    return File;
}

} // namespace

int main(int argc, char** argv) {
    TToolStartUp StartUp(argc, argv);
    OutDir = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("snapshots")).absolutePath();
    QDir().mkpath(OutDir);

    QTemporaryDir Work;
    const QString Media = Work.path() + "/media";
    QDir().mkpath(Media);
    QStringList Files = {
        Clip(Media, "holiday.avi", "testsrc=size=640x480:rate=25:duration=30"),
        Clip(Media, "concert.avi", "smptebars=size=640x480:rate=25:duration=30"),
        Clip(Media, "garden.avi", "testsrc2=size=640x480:rate=25:duration=30"),
    };
    const int Clips = Files.size();
    const QStringList Made = Files;
    QStringList Folders;
    auto Services = MakeScriptedServices(Work.path() + "/Videos/", Files, Folders);

    {
        TfrmMain Main(Services);
        Main.show();
        Snap(&Main, "main-empty");
        // The empty list with the keyboard's focus, as Tab leaves it.
        Main.activateWindow();
        RunEventsFor(50);
        Main.setAttribute(Qt::WA_KeyboardFocusChange);
        Main.lvFiles->setFocus(Qt::TabFocusReason);
        Snap(&Main, "main-empty-focus");
        Main.btnOpen->setFocus(Qt::OtherFocusReason);
        Main.setAttribute(Qt::WA_KeyboardFocusChange, false);

        for (int I = 0; I < Clips; ++I) Main.btnOpenClick();
        Main.lvFiles->selectRow(1);
        Snap(&Main, "main-queued");

        // The profile menu with its first submenu open.
        Main.Btn_ProfileClick();
        RunEventsFor(100);
        QAction* VideoItem = Main.PopupMenu2->actions().value(0);
        QMenu* Video = VideoItem ? VideoItem->menu() : nullptr;
        QList<QMenu*> Open = {Main.PopupMenu2};
        if (Video) {
            Main.PopupMenu2->setActiveAction(VideoItem);
            Video->popup(Main.PopupMenu2->pos() + QPoint(Main.PopupMenu2->width() - 4,
                                                         Main.PopupMenu2->actionGeometry(VideoItem).top()));
            Open << Video;
        }
        SnapWithMenus(&Main, Open, "main-profile-menu");
        for (QMenu* M : Open) M->hide();
        Main.ProfileItemClick(Main.ProfileItems.value(3));
        Main.Combo_Function->setCurrentIndex(1);
        Snap(&Main, "main-profile-chosen");
        Main.Combo_Function->setCurrentIndex(0);

        Main.Zelka->SetProgressInterval(200);
        Main.btnOKClick();
        auto Progressing = [&] {
            for (int Row = 0; Row < Main.lvFiles->rowCount(); ++Row) {
                const QString P = Main.lvFiles->item(Row, TfrmMain::colProgress)->text();
                if (P.isEmpty() || P == "100%" || Main.lvFiles->item(Row, TfrmMain::colFPS)->text().isEmpty())
                    return false;
            }
            return Main.lvFiles->rowCount() > 0;
        };
        if (!RunEventsUntil(Progressing, 30000))
            std::printf("the run showed no progress on every row in time\n");
        Snap(&Main, "main-running");
        // Paused: each running row says so until Resume.
        Main.btnPauseClick();
        auto Held = [&] {
            for (int Job = 0; Job < Main.Zelka->Jobs().Count(); ++Job)
                if (Main.Zelka->Jobs()[Job]->Running() && !Main.Zelka->Jobs()[Job]->HeldByPause())
                    return false;
            return true;
        };
        if (!RunEventsUntil(Held, 30000)) std::printf("the jobs were not held in time\n");
        Snap(&Main, "main-paused");
        Main.btnResumeClick();
        // The columns right of the view, as a user scrolls to them.
        QScrollBar* Across = Main.lvFiles->horizontalScrollBar();
        Across->setValue(Across->maximum());
        Snap(&Main, "main-running-scrolled");
        Across->setValue(0);
        if (!RunEventsUntil([&] { return !Main.Running(); }, 120000))
            std::printf("the run did not end in time\n");
        Snap(&Main, "main-finished");

        // A run stopped part way: each row says "Stopped".
        Main.btnOKClick();
        if (!RunEventsUntil(Progressing, 30000))
            std::printf("the run showed no progress on every row in time\n");
        Main.Btn_StopClick();
        if (!RunEventsUntil([&] { return !Main.Running(); }, 120000))
            std::printf("the run did not end in time\n");
        Snap(&Main, "main-stopped");

        // A Start into a folder that is not there: every file keeps its row, marked as left out.
        const QString Destination = Main.edtOutPutFolder->text();
        Main.edtOutPutFolder->setText(Work.path() + "/gone/");
        Main.btnOKClick();
        Snap(&Main, "main-left-out");
        Main.edtOutPutFolder->setText(Destination);

        // A run in which a job fails (its odd size kept, the encoder refuses it) beside one that
        // converts and a file that cannot be read at all.
        const QString Broken = Media + "/broken.mkv", Notes = Media + "/notes.avi";
        MakeClip(Broken, "-f lavfi -i testsrc=size=97x65:rate=25:duration=2 -pix_fmt yuv420p -c:v ffv1");
        QFile Text(Notes);
        if (Text.open(QIODevice::WriteOnly)) Text.write("not a media file\n");
        Text.close();
        Main.Btn_ClearClick();
        Files << Made.value(0) << Broken << Notes;
        for (int I = 0; I < 3; ++I) Main.btnOpenClick();
        Main.cmbSize->setCurrentIndex(4);
        Main.btnOKClick();
        if (!RunEventsUntil([&] { return !Main.Running(); }, 120000))
            std::printf("the run did not end in time\n");
        Snap(&Main, "main-failed");
        Main.cmbSize->setCurrentIndex(0);

        if (Main.frmOption) {
            // The builds leave the window holding no file: it is shown with the first clip, as a
            // user who opened it would see one.
            TAVProbe Probe;
            if (Probe.LoadFile(Made.value(0).toStdString(), "")) Main.frmOption->ShowMediaFile(&Probe);
            Main.frmOption->show();
            Snap(Main.frmOption.get(), "options");
            Main.frmOption->hide();
            Main.frmOption->ForgetProbe();
        }
        TfrmAbout About(Services);
        About.show();
        // Opened, the default button "OK" has the focus.
        About.activateWindow();
        Snap(&About, "about");
        // Tab reaches the contact address.
        About.lbl5->setFocus(Qt::TabFocusReason);
        Snap(&About, "about-address-focus");
        About.hide();
    }
    return 0;
}
