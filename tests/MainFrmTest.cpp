// The main window without a run: its controls, captions and hidden settings, the exception box, the
// destination at start-up, the cells of a job row, and the hand-over of the component's events.
#include "AppTestSupport.h"
#include "ComponentSupport.h"
#include "FFmpeg.h"
#include "LoadFacade.h"
#include "RadioGroup.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>

#include <filesystem>
#include <new>
#include <thread>

namespace {

// Collects a combo box's item texts in index order, so a whole list can be checked with one
// comparison.
QStringList ItemsOf(const QComboBox* Box) {
    QStringList Items;
    for (int I = 0; I < Box->count(); ++I) Items << Box->itemText(I);
    return Items;
}

// Turns actions into their captions and writes "-" for a separator, so the positions of separators
// are checked along with the captions.
QStringList CaptionsOf(const QList<QAction*>& Actions) {
    QStringList Captions;
    for (const QAction* A : Actions) Captions << (A->isSeparator() ? QString("-") : A->text());
    return Captions;
}

} // namespace

// Checks the window's fixed layout: title and size, each button's caption and enabled state, the
// combo lists, and the job list's columns.
TEST_F(WindowTest, ControlsCarryTheirNamesAndCaptions) {
    TfrmMain& M = NewWindow();
    EXPECT_EQ(M.windowTitle(), "Marquent Vidorna");
    EXPECT_EQ(M.size(), QSize(712, 476));
    // Object name and expected caption. The loop below expects every button here to be enabled
    // except "Btn_OpenFolder".
    const std::pair<const char*, const char*> Buttons[] = {
        {"btnOutPut", "Open"},   {"btnBrowse", "Browse..."}, {"Btn_OpenFolder", "OpenFolder"},
        {"btnOpen", "OpenFile"}, {"Btn_Remove", "Remove"},   {"Btn_Clear", "Clear"},
        {"btnOK", "Start"},      {"Btn_Stop", "Stop"},
    };
    for (const auto& [Name, Caption] : Buttons) {
        const auto* B = M.findChild<QPushButton*>(Name);
        // ASSERT ends the test at the first missing button, so the lines after it never use a null
        // result from findChild.
        ASSERT_TRUE(B) << Name;
        EXPECT_EQ(B->text(), Caption) << Name;
        EXPECT_EQ(B->isEnabled(), std::string(Name) != "Btn_OpenFolder") << Name;
    }
    const auto* Profile = M.findChild<QPushButton*>("Btn_Profile");
    ASSERT_TRUE(Profile);
    EXPECT_EQ(Profile->width(), 249);
    EXPECT_TRUE(Profile->isEnabled());
    // The start caption is 72 blanks followed by the down-pointing triangle U+25BC, the same value
    // InitialProfileCaption gives in the ProfileCaption test.
    EXPECT_EQ(Profile->text(), QString(72, ' ') + QChar(0x25BC));
    ASSERT_TRUE(M.findChild<QLineEdit*>("edtOutPutFolder"));
    // The destination edit starts with the fixture's destination.
    EXPECT_EQ(M.edtOutPutFolder->text(), Desktop.Destination);

    // Each combo's complete item list. The loop also requires index 0 to be selected and the box
    // not to be editable.
    const std::pair<const char*, QStringList> Lists[] = {
        {"Combo_Function", {"Convert Video To Mp4", "Convert Mp4 To Others"}},
        {"cmbSize", {"320x240", "480x368", "512x384", "640x480", "The Original Width And Height"}},
        {"cmbVideo", {"Highest", "Higher", "Normal", "Lower", "Lowest"}},
        {"cmbAudio", {"Highest", "Higher", "Normal", "Lower", "Lowest"}},
    };
    for (const auto& [Name, Items] : Lists) {
        const auto* Box = M.findChild<QComboBox*>(Name);
        ASSERT_TRUE(Box) << Name;
        EXPECT_EQ(ItemsOf(Box), Items) << Name;
        EXPECT_EQ(Box->currentIndex(), 0) << Name;
        EXPECT_FALSE(Box->isEditable()) << Name;
    }

    const auto* List = M.findChild<QTableWidget*>("lvFiles");
    ASSERT_TRUE(List);
    // Header text and width for each column, in position order. "File Size" appears twice, so
    // columns are matched by index and not by header text.
    const std::pair<const char*, int> Columns[] = {
        {"Name", 100},    {"Total Time", 65}, {"File Size", 55},    {"Output", 150},
        {"Progress", 80}, {"FPS", 50},        {"Current Time", 80}, {"File Size", 55}};
    // ASSERT on the count first, so indexing Columns[C] and horizontalHeaderItem(C) stays within
    // the eight entries.
    ASSERT_EQ(List->columnCount(), 8);
    for (int C = 0; C < 8; ++C) {
        EXPECT_EQ(List->horizontalHeaderItem(C)->text(), Columns[C].first) << C;
        EXPECT_EQ(List->columnWidth(C), Columns[C].second) << C;
    }
    // Cells cannot be edited in place, and a click selects a whole row. The Delete test depends on
    // that when it calls selectRow.
    EXPECT_EQ(List->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(List->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(List->showGrid());
}

// The settings page exists but is not visible. Its radio groups, check boxes and thread-count edit
// still hold defaults that can be read.
TEST_F(WindowTest, HiddenSettingsPageHoldsTheDefaults) {
    TfrmMain& M = NewWindow();
    EXPECT_FALSE(M.SettingsPage->isVisible());
    const auto* Log = M.findChild<TRadioGroup*>("grpLogLevel");
    const auto* Priority = M.findChild<TRadioGroup*>("grpPriority");
    ASSERT_TRUE(Log && Priority);
    EXPECT_EQ(Log->title(), "Log Level");
    EXPECT_EQ(Priority->title(), "Thread Priority");
    QStringList LogItems, PriorityItems;
    // TRadioGroup exposes Count and ItemText instead of a widget list, so its items are collected
    // by index.
    for (int I = 0; I < Log->Count(); ++I) LogItems << Log->ItemText(I);
    for (int I = 0; I < Priority->Count(); ++I) PriorityItems << Priority->ItemText(I);
    EXPECT_EQ(LogItems, QStringList({"None", "Error", "Info", "Debug", "All"}));
    EXPECT_EQ(PriorityItems, QStringList({"Idle", "Lowest", "Lower", "Normal"}));
    // Index 2 is "Info" in the log group and "Lower" in the priority group.
    EXPECT_EQ(Log->ItemIndex(), 2);
    EXPECT_EQ(Priority->ItemIndex(), 2);
    const auto* Thread = M.findChild<QCheckBox*>("chkThreadMode");
    const auto* VerNum = M.findChild<QCheckBox*>("chkVerNum");
    const auto* Count = M.findChild<QLineEdit*>("edtThreadCount");
    ASSERT_TRUE(Thread && VerNum && Count);
    EXPECT_EQ(Thread->text(), "Thread Mode");
    EXPECT_EQ(VerNum->text(), "Load VerNum DLL");
    EXPECT_TRUE(Thread->isChecked());
    EXPECT_TRUE(VerNum->isChecked());
    // The thread count is held as edit text, so its default is compared as the string "3".
    EXPECT_EQ(Count->text(), "3");
}

TEST_F(WindowTest, MenuBarHoldsTheCommands) {
    TfrmMain& M = NewWindow();
    const QList<QAction*> Menus = M.menuBar()->actions();
    // ASSERT on the top level, because the lines below index Menus[0] to Menus[3] directly.
    ASSERT_EQ(CaptionsOf(Menus), QStringList({"&File", "&Edit", "&Action", "&Help"}));
    EXPECT_EQ(CaptionsOf(Menus[0]->menu()->actions()), QStringList({"OpenFile", "OpenFolder", "-", "Exit"}));
    EXPECT_EQ(CaptionsOf(Menus[1]->menu()->actions()), QStringList({"Remove", "Clear"}));
    EXPECT_EQ(
        CaptionsOf(Menus[2]->menu()->actions()),
        QStringList({"Start Ripping", "Pause Ripping", "Stop Ripping", "Resume", "-", "After Ripping Done"}));
    EXPECT_EQ(CaptionsOf(Menus[3]->menu()->actions()), QStringList({"Help", "About..."}));
    // Help2 and OpenDVD1 are reached as members, not by caption, and must carry F1 and Ctrl+O.
    EXPECT_EQ(M.Help2->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(M.OpenDVD1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    // "After Ripping Done" is the Action menu's last action and carries a submenu. The null check
    // guards the dereference below.
    const QMenu* AfterDone = Menus[2]->menu()->actions().last()->menu();
    ASSERT_TRUE(AfterDone);
    EXPECT_EQ(CaptionsOf(AfterDone->actions()), QStringList({"No Action", "Exit Program", "Shut Down"}));
    // "No Action" is the checked choice at start.
    EXPECT_TRUE(M.NoAction1->isChecked());
    // One choice at a time.
    M.ShutDown1->trigger();
    // Triggering the action moves the check away from "No Action". Calling ExitProgram1Click
    // directly moves it away from "Shut Down" in the same way.
    EXPECT_TRUE(M.ShutDown1->isChecked());
    EXPECT_FALSE(M.NoAction1->isChecked());
    M.ExitProgram1Click();
    EXPECT_TRUE(M.ExitProgram1->isChecked());
    EXPECT_FALSE(M.ShutDown1->isChecked());
}

// The keyboard alone reaches every control: Tab goes on from the job list, the arrows move in it.
TEST_F(WindowTest, TabLeavesTheJobListAndTheArrowsMoveWithinIt) {
    TfrmMain& M = NewWindow();
    // Three rows, so that Down, Down, Up goes 0→1→2→1 and ends on a middle row that differs from
    // either end.
    for (const char* Name : {"a", "b", "c"})
        M.Rows().AddJob(QString("/in/%1.avi").arg(Name), 1000000, 10, QString("/out/%1.mp4").arg(Name));
    // Key clicks and focus take effect only in an active window, so the test waits for activation
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&M));
    M.lvFiles->setFocus();
    M.lvFiles->setCurrentCell(0, 0);
    ASSERT_EQ(QApplication::focusWidget(), M.lvFiles);
    QTest::keyClick(M.lvFiles, Qt::Key_Down);
    QTest::keyClick(M.lvFiles, Qt::Key_Down);
    QTest::keyClick(M.lvFiles, Qt::Key_Up);
    EXPECT_EQ(M.lvFiles->currentRow(), 1);
    // The selection follows the current row, not just the cursor.
    EXPECT_EQ(M.lvFiles->selectionModel()->selectedRows().value(0).row(), 1);

    // Tab goes round every control of the window and back to the list, which keeps its row.
    QStringList Visited;
    // 30 steps is the limit, so a Tab chain that never returns to the list ends the loop. The
    // check after it then fails and lists the names it visited.
    for (int Step = 0; Step < 30; ++Step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == M.lvFiles) break;
        // Collects the stops up to the list's return, not including it.
        Visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(QApplication::focusWidget(), M.lvFiles) << Visited.join(' ').toStdString();
    EXPECT_EQ(Visited.value(0), "Combo_Function") << "the choices beside the list come next";
    for (const char* Name :
         {"Btn_Profile", "edtOutPutFolder", "btnOutPut", "btnBrowse", "Combo_Function", "cmbSize", "cmbVideo",
          "cmbAudio", "btnOpen", "Btn_Remove", "Btn_Clear", "btnOK", "Btn_Stop"})
        EXPECT_TRUE(Visited.contains(Name)) << Name << " not in " << Visited.join(' ').toStdString();
    // Going round the whole Tab chain must not change the list's current row.
    EXPECT_EQ(M.lvFiles->currentRow(), 1);
    // Shift+Tab goes back out of it.
    QTest::keyClick(M.lvFiles, Qt::Key_Backtab);
    EXPECT_NE(QApplication::focusWidget(), M.lvFiles);
}

// Each case pads the caption with blanks to 53 characters and then adds the triangle. For example,
// 19 characters get 34 blanks and 52 get 1. At 53 or more no blanks are added, and 60 characters
// are kept whole, not cut.
TEST(ProfileCaption, PadsToFiftyThreeCharactersThenTheTriangle) {
    const QChar Triangle(0x25BC);
    struct Case {
        int CaptionLength, Blanks;
    };
    for (const Case C : {Case{19, 34}, Case{0, 53}, Case{52, 1}, Case{53, 0}, Case{60, 0}}) {
        const QString Caption(C.CaptionLength, 'x');
        EXPECT_EQ(ProfileButtonCaption(Caption), Caption + QString(C.Blanks, ' ') + Triangle)
            << C.CaptionLength;
    }
    // "RM-Real Video(*.rm)" is 19 characters long, so it follows the 19/34 case above.
    EXPECT_EQ(ProfileButtonCaption("RM-Real Video(*.rm)"),
              "RM-Real Video(*.rm)" + QString(34, ' ') + Triangle);
    // The start caption does not follow the padding rule: an empty caption would give 53 blanks,
    // but the start caption has 72.
    EXPECT_EQ(InitialProfileCaption(), QString(72, ' ') + Triangle);
}

TEST_F(WindowTest, ProfileMenuItemsSetTheCaptionAndTheProfile) {
    TfrmMain& M = NewWindow();
    const QList<QAction*> Submenus = M.PopupMenu2->actions();
    ASSERT_EQ(CaptionsOf(Submenus), QStringList({"General Video", "General Audio"}));
    // Each of the two submenus carries an icon.
    for (const QAction* S : Submenus) EXPECT_FALSE(S->icon().isNull()) << S->text().toStdString();
    struct Item {
        const char* Caption;
        int Profile;
    };
    // Each caption with the ProfileIndex it selects, in the order of the two submenus' actions
    // joined together below.
    const Item Items[] = {{"AVI-Audio-Video Interleaved(*.avi)", 4},
                          {"MP4-MPEG-4 Video(*.mp4)", 9},
                          {"MKV-MKV Video(*.mkv)", 7},
                          {"RM-Real Video(*.rm)", 13},
                          {"WMV-Windows Media Video(*.wmv)", 15},
                          {"MOV-Quick Time(*.mov)", 8},
                          {"FLV-Flash Video Format(*.flv)", 5},
                          {"SWF-SWF Format(*.swf)", 14},
                          {"AAC-Advanced Audio Coding(*.aac)", 18},
                          {"AC3-Dolby Dingtal AC-3(*.ac3)", 19},
                          {"MP3-MPEG Layer-3Audio(*.mp3)", 21},
                          {"OGG-Ogg Vorbis Audio(*.ogg)", 10},
                          {"WAV-Waveform Audio(*.wav)", 22},
                          {"WMA-Windows Media Audio(*.wma)", 23},
                          {"MP2-MPEG Layer-2 Audio(*.mp2)", 20}};
    QList<QAction*> InMenus = Submenus[0]->menu()->actions() + Submenus[1]->menu()->actions();
    // ASSERT on 15 so the loop's index stays inside both InMenus and Items.
    ASSERT_EQ(InMenus.size(), 15);
    for (int I = 0; I < 15; ++I) {
        EXPECT_EQ(InMenus[I]->text(), Items[I].Caption);
        // Triggering an item sets the profile index and the button caption together. The caption
        // must equal the padded form from ProfileButtonCaption.
        InMenus[I]->trigger();
        EXPECT_EQ(M.ProfileIndex(), Items[I].Profile) << Items[I].Caption;
        EXPECT_EQ(M.Btn_Profile->text(), ProfileButtonCaption(Items[I].Caption));
    }
    // The menu opens below the button's left edge.
    M.Btn_ProfileClick();
    // The popup is not visible as soon as Btn_ProfileClick returns, so events run until it shows,
    // for up to 5 seconds.
    ASSERT_TRUE(RunEventsUntil([&] { return M.PopupMenu2->isVisible(); }, 5000));
    // The expected position is the button's bottom-left corner, mapped to global coordinates.
    EXPECT_EQ(M.PopupMenu2->pos(), M.Btn_Profile->mapToGlobal(QPoint(0, M.Btn_Profile->height())));
    M.PopupMenu2->hide();
}

TEST_F(WindowTest, FunctionChoiceEnablesProfileAndOpenFolder) {
    TfrmMain& M = NewWindow();
    // The order 1, 0, 1 checks the change in both directions, not only from the start state.
    for (int Function : {1, 0, 1}) {
        M.Combo_Function->setCurrentIndex(Function);
        EXPECT_EQ(M.Btn_Profile->isEnabled(), Function == 1);
        EXPECT_EQ(M.Btn_OpenFolder->isEnabled(), Function == 1);
    }
    // Switching back keeps the chosen profile.
    M.ProfileItemClick(M.ProfileItems[3]);
    M.Combo_Function->setCurrentIndex(0);
    M.Combo_Function->setCurrentIndex(1);
    // Switching the function away and back leaves the profile index at 13.
    EXPECT_EQ(M.ProfileIndex(), 13);
}

TEST(ExceptionBox, PeriodRule) {
    // In these cases a period is added when the text ends in a letter or digit, including the
    // non-ASCII "ü". Text ending in ".", ")", "!" or "-" is unchanged, and an empty string stays
    // empty.
    const std::pair<const char*, const char*> Cases[] = {
        {"Cannot open file", "Cannot open file."},
        {"Error 42", "Error 42."},
        {"Done.", "Done."},
        {"Bad value (x)", "Bad value (x)"},
        {"Stop!", "Stop!"},
        {"", ""},
        {"a/b", "a/b."},
        {"Fertig -", "Fertig -"},
        {"Größe ü", "Größe ü."},
    };
    // Both sides go through fromUtf8, so the non-ASCII case is compared as characters, not as
    // bytes.
    for (const auto& [In, Out] : Cases)
        EXPECT_EQ(MessageWithPeriod(QString::fromUtf8(In)), QString::fromUtf8(Out)) << In;
}

TEST_F(WindowTest, ExceptionBoxWarnsForEngineErrorsOnly) {
    TfrmMain& M = NewWindow();
    // Only the FFMpegException goes to the warnings, with its period added. The other two go to
    // the errors.
    M.HandleAppException(FFMpegException("Could not open codec"));
    M.HandleAppException(Exception("List index out of bounds (3)"));
    M.HandleAppException(std::bad_alloc());
    ASSERT_EQ(Desktop.Warnings, QStringList({"Could not open codec."}));
    ASSERT_EQ(Desktop.Errors.size(), 2);
    // The first error keeps its text without a period because it ends in ")". The bad_alloc text
    // is not checked, only that it was counted.
    EXPECT_EQ(Desktop.Errors[0], "List index out of bounds (3)");
    // A handler's exception reaches the same box.
    RunGuarded(*Desktop.Services, [] { throw EConvertError("'x' is not a valid integer value"); });
    EXPECT_EQ(Desktop.Errors.size(), 3);
}

TEST(OpenDialog, FilterListsTheFiveEntries) {
    const QString Video =
        "*.AVI *.AVM *.ASF *.WMV *.AVS *.FLV *.MKV *.MOV *.3GP *.MP4 *.MPG *.MPEG *.DAT *.OGM "
        "*.VOB *.RM *.RMVB *.TS *.TP *.IFO *.NSV";
    const QString Audio =
        "*.MP3 *.AAC *.WAV *.WMA *.CDA *.FLAC *.M4A *.MID *.MKA *.MP2 *.MPA *.MPC *.APE *.OFR "
        "*.OGG *.RA *.WV *.TTA *.AC3 *.DTS";
    const QString Picture = "*.BMP *.GIF *.JPEG *.JPG *.PNG";
    // The first entry joins the three lists with single spaces. Entries are separated by ";;", as
    // Qt file-dialog filters expect.
    EXPECT_EQ(OpenDialogFilter(), "Video/Audio/Picture Files (" + Video + " " + Audio + " " + Picture +
                                      ");;Video Files (" + Video + ");;Audio Files (" + Audio +
                                      ");;Picture Files (" + Picture + ");;All Files (*)");
}

TEST_F(WindowTest, DestinationIsMadeOneLevelAtStart) {
    NewWindow();
    // After start the destination is a directory, and no error was reported.
    EXPECT_TRUE(std::filesystem::is_directory(Desktop.Destination.toStdString()));
    EXPECT_TRUE(Desktop.Errors.isEmpty());
    // An existing folder is taken as it is.
    NewWindow();
    EXPECT_TRUE(Desktop.Errors.isEmpty());

    // Two missing levels: the error box, and the window still starts.
    Desktop.Services->DefaultDestination = QString::fromStdString(Desktop.Dir.File("no/such/"));
    TfrmMain& M = NewWindow();
    ASSERT_EQ(Desktop.Errors.size(), 1);
    EXPECT_TRUE(
        Desktop.Errors[0].startsWith("Cannot create the folder " + Desktop.Services->DefaultDestination))
        << Desktop.Errors[0].toStdString();
    EXPECT_TRUE(Desktop.Errors[0].endsWith('.'));
    // The failure leaves nothing behind: not even the first missing level "no" was created.
    EXPECT_FALSE(std::filesystem::exists(Desktop.Dir.File("no")));
    // The edit still shows the intended destination, and the filter and title are set as on a
    // normal start, which shows start-up carried on past the error.
    EXPECT_EQ(M.edtOutPutFolder->text(), Desktop.Services->DefaultDestination);
    EXPECT_EQ(M.OpenDialog1Filter, OpenDialogFilter());
    EXPECT_EQ(M.windowTitle(), "Marquent Vidorna");
}

TEST_F(WindowTest, JobRowCells) {
    TfrmMain& M = NewWindow();
    struct Case {
        int64_t Duration, Size;
        const char *TotalTime, *FileSize;
    };
    // The total time is the duration divided by 1,000,000 and truncated, so 2999999 shows "2" and
    // 25200000000 shows "25200". A duration of -1 or AV_NOPTS_VALUE shows "0". Sizes are shown as
    // given, including -1 and the 5000000000 that does not fit in 32 bits.
    const Case Cases[] = {{2999999, 1234, "2", "1234"},
                          {-1, -1, "0", "-1"},
                          {AV_NOPTS_VALUE, 0, "0", "0"},
                          {25200000000LL, 5000000000LL, "25200", "5000000000"}};
    for (const Case& C : Cases) {
        M.Rows().AddJob("/media/in/clip.avi", C.Duration, C.Size, "/out/clip_(new).mp4");
        // Each AddJob appends a row, so the new job is the last row of the fixture's count.
        const int Row = Rows() - 1;
        EXPECT_EQ(Cell(Row, TfrmMain::colTotalTime), C.TotalTime) << C.Duration;
        EXPECT_EQ(Cell(Row, TfrmMain::colFileSize), C.FileSize) << C.Size;
    }
    // The name and output cells show only the file name of each path, with its parentheses kept.
    EXPECT_EQ(Cell(0, TfrmMain::colName), "clip.avi");
    EXPECT_EQ(Cell(0, TfrmMain::colOutput), "clip_(new).mp4");
    // The four progress columns stay empty until a progress report arrives.
    for (int Column :
         {TfrmMain::colProgress, TfrmMain::colFPS, TfrmMain::colCurrentTime, TfrmMain::colOutSize})
        EXPECT_EQ(Cell(0, Column), "") << Column;
    // The row still keeps the full input path behind the short name.
    EXPECT_EQ(M.Rows().InputFile(0), "/media/in/clip.avi");
}

TEST_F(WindowTest, ProgressCells) {
    TfrmMain& M = NewWindow();
    M.Rows().AddJob("/in/a.avi", 1000000, 10, "/out/a.mp4");
    struct Case {
        int Fps, Current;
        int64_t Size;
        int Total;
        const char *Progress, *FPS, *Time;
    };
    // Each row starts from the cells the one before it left.
    const Case Cases[] = {
        {25, 1000, 4096, 4000, "25%", "25", "1"},
        {0, 1999, 8192, 4000, "49%", "25", "1"},                   // FPS 0 keeps the cell
        {30, 3000, 9000, -1, "49%", "30", "3"},                    // no total keeps the progress
        {30, 3500, 9500, 0, "49%", "30", "3"},                     // an empty input as well
        {12, 12600000, 1LL << 33, 25200000, "50%", "12", "12600"}, // seven hours: no overflow
        {12, 25200000, 9, 25200000, "100%", "12", "25200"},
    };
    for (const Case& C : Cases) {
        // Only FPS, current time, size and total change between calls. The other arguments stay
        // fixed.
        M.ZelkaProgress(0, 1, C.Fps, C.Current, 1.0f, 100.0f, C.Size, C.Total);
        EXPECT_EQ(Cell(0, TfrmMain::colProgress), C.Progress) << C.Current << "/" << C.Total;
        EXPECT_EQ(Cell(0, TfrmMain::colFPS), C.FPS) << C.Fps;
        EXPECT_EQ(Cell(0, TfrmMain::colCurrentTime), C.Time) << C.Current;
        // The output size cell always shows the reported size, including 1<<33 written out in
        // full.
        EXPECT_EQ(Cell(0, TfrmMain::colOutSize), QString::number(C.Size));
    }
    // A row that does not exist is left alone.
    M.ZelkaProgress(5, 1, 25, 1000, 1.0f, 1.0f, 1, 2000);
    EXPECT_EQ(Rows(), 1);
}

// A paused row says so and keeps what it is told meanwhile for the pause's end; a job's end ends its
// pause and names how it ended.
TEST_F(WindowTest, PausedAndStoppedRows) {
    TfrmMain& M = NewWindow();
    for (const char* Name : {"a", "b", "c", "d"})
        M.Rows().AddJob(QString("/in/%1.avi").arg(Name), 1000000, 10, QString("/out/%1.mp4").arg(Name));
    // Each of the four rows reports 1000 of 4000, which is 25%.
    for (int Job = 0; Job < 4; ++Job) M.ZelkaProgress(Job, 1, 25, 1000, 1.0f, 1.0f, 100, 4000);
    // Only rows 0 to 2 are paused. Row 3 keeps showing its figure.
    for (int Job = 0; Job < 3; ++Job) M.Rows().MarkPaused(Job);
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"Paused", "Paused", "Paused", "25%"}));
    // Late reports of the time before the pause change the figures behind the word, not the word.
    M.ZelkaProgress(0, 1, 30, 2000, 1.0f, 1.0f, 200, 4000);
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "Paused");
    EXPECT_EQ(Cell(0, TfrmMain::colFPS), "30");
    // Ended during the pause: the row says how.
    M.Rows().MarkStopped(1);
    M.Rows().MarkFailed(2);
    M.Rows().MarkStopped(3);
    // After EndPause, row 0 shows the 50% it received while paused. Rows that ended during the
    // pause show how they ended instead of a figure.
    M.Rows().EndPause();
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"50%", "Stopped", "Failed", "Stopped"}));
    // Once the pause is over, the figures show at once.
    M.ZelkaProgress(0, 1, 30, 3000, 1.0f, 1.0f, 300, 4000);
    // 3000 of 4000 now shows as 75% straight away.
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "75%");
    // MarkFinished shows 100% whatever the last report said.
    M.Rows().MarkFinished(0);
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "100%");
}

// A cell cuts a long name short; its tip shows the whole path, the name's and the output's.
TEST_F(WindowTest, NameAndOutputCellsShowTheWholePathAsATip) {
    TfrmMain& M = NewWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&M));
    // 196 characters plus ".avi" makes 200, long enough for the cell to cut the name short.
    const QString Name = QString(196, 'n') + ".avi", Output = QString(196, 'n') + "_(new).mp4";
    ASSERT_EQ(Name.size(), 200);
    const QString Input = Desktop.Destination + "in/" + Name, Made = Desktop.Destination + Output;
    M.Rows().AddJob(Input, 1000000, 10, Made);
    TFileFacts Facts;
    Facts.OutputFile = Made;
    // The second row takes its output from Facts. The third row is added from a path alone, so it
    // has no output.
    M.Rows().AddLeftOut(Input, Facts);
    M.Rows().AddLeftOut(PathText("/in/caf\xe9.avi"));
    // Rows 0 and 1 carry the same full input and output paths. Row 2 is checked on its own below.
    for (int Row = 0; Row < 2; ++Row) {
        SCOPED_TRACE(Row);
        for (const auto& [Column, Whole] :
             {std::pair{int(TfrmMain::colName), Input}, {int(TfrmMain::colOutput), Made}}) {
            const QTableWidgetItem* Item = M.lvFiles->item(Row, Column);
            ASSERT_TRUE(Item);
            EXPECT_EQ(Item->toolTip(), Whole);
            // The tip the list shows where the pointer rests.
            const QRect Area = M.lvFiles->visualItemRect(Item);
            // A ToolTip help event at the cell's center, in viewport and global coordinates, as
            // the view receives it when the pointer rests there. Sending it to the viewport makes
            // the view show the item's tip.
            QHelpEvent Rest(QEvent::ToolTip, Area.center(),
                            M.lvFiles->viewport()->mapToGlobal(Area.center()));
            QApplication::sendEvent(M.lvFiles->viewport(), &Rest);
            EXPECT_EQ(QToolTip::text(), Whole);
            // Hidden so the next check reads the tip it asked for, not the previous one.
            QToolTip::hideText();
        }
    }
    // A byte that is not UTF-8 shows as the replacement character; a row without an output has no tip.
    EXPECT_EQ(M.lvFiles->item(2, TfrmMain::colName)->toolTip(), QString::fromUtf8("/in/caf\xef\xbf\xbd.avi"));
    EXPECT_EQ(M.lvFiles->item(2, TfrmMain::colOutput)->toolTip(), "");
}

TEST_F(WindowTest, EventsFromWorkersReachTheRowsInOrderWithoutWaiting) {
    TfrmMain& M = NewWindow();
    M.Rows().AddJob("/in/a.avi", 1000000, 10, "/out/a.mp4");
    M.Rows().AddJob("/in/b.avi", 1000000, 10, "/out/b.mp4");
    // The worker calls the handlers from its own thread. Job 0 gets 50 reports and then its end;
    // job 1 gets one report and then an end that carries a message.
    std::thread Worker([&] {
        for (int I = 1; I <= 50; ++I) M.ZelkaProgress(0, I, 25, I * 20, 1, 1, I, 1000);
        M.ZelkaTerminate(0, true, false, "");
        M.ZelkaProgress(1, 1, 25, 100, 1, 1, 5, 1000);
        M.ZelkaTerminate(1, false, true,
                         "Error while opening encoder for output stream #0:0 - maybe incorrect parameters "
                         "such as bit_rate, rate, width or height");
    });
    // Joined before checking, so every call has been made. The empty cell after the join shows the
    // calls only queued work for the main thread.
    Worker.join();
    // Nothing is applied on the worker's side.
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "");
    // Job 1's warning comes from the last queued call. The test waits up to 10 seconds for it,
    // then runs events 50 ms more for anything left.
    ASSERT_TRUE(RunEventsUntil([&] { return !Desktop.Warnings.isEmpty(); }, 10000));
    RunEventsFor(50);
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "100%");
    EXPECT_EQ(Cell(0, TfrmMain::colCurrentTime), "1");
    // An end with the first flag false and the second true shows "Failed". An end with the first
    // flag true shows "100%", as the next test shows even when the second flag is also set.
    EXPECT_EQ(Cell(1, TfrmMain::colProgress), "Failed");
    // The job's message once, after its file's name, as it came (no period added).
    EXPECT_EQ(Desktop.Warnings,
              QStringList({"b.avi: Error while opening encoder for output stream #0:0 - maybe incorrect "
                           "parameters such as bit_rate, rate, width or height"}));
    // FinishedFlag is true once both ends have been applied.
    EXPECT_TRUE(M.FinishedFlag());
}

TEST_F(WindowTest, TerminateIsHandedOverAlsoOnTheMainThread) {
    TfrmMain& M = NewWindow();
    M.Rows().AddJob("/in/a.avi", 1000000, 10, "/out/a.mp4");
    // Called on the main thread as well, the end is queued: the cell and the warnings stay
    // unchanged until events run.
    M.ZelkaTerminate(0, true, true, "failed");
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "");
    EXPECT_TRUE(Desktop.Warnings.isEmpty());
    RunEventsFor(50);
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "100%");
    EXPECT_EQ(Desktop.Warnings, QStringList({"a.avi: failed"}));
}

TEST_F(WindowTest, ClosingDetachesHandlersAndDropsWhatIsStillQueued) {
    TfrmMain& M = NewWindow();
    M.Rows().AddJob("/in/a.avi", 1000000, 10, "/out/a.mp4");
    // A report and two ends are queued from another thread before the window closes. One end is
    // for job -1.
    std::thread([&] {
        M.ZelkaProgress(0, 1, 25, 500, 1, 1, 7, 1000);
        M.ZelkaTerminate(0, false, true, "late");
        M.ZelkaTerminate(-1, true, false, "");
    }).join();
    // "Shut Down" is chosen as the after-done action. Because the queued events are dropped at
    // close, PowerOffs stays at 0.
    M.ShutDown1->trigger();
    M.close();
    RunEventsFor(50);
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "");
    EXPECT_TRUE(Desktop.Warnings.isEmpty());
    EXPECT_EQ(Desktop.PowerOffs, 0);
    // After close, each of the five component handlers reads as unset.
    EXPECT_FALSE(M.Zelka->OnProgress());
    EXPECT_FALSE(M.Zelka->OnTerminate());
    EXPECT_FALSE(M.Zelka->OnLog());
    EXPECT_FALSE(M.Zelka->OnBeforeHook());
    EXPECT_FALSE(M.Zelka->OnCustomHook());
}

TEST_F(WindowTest, HandlersAreBoundToTheComponent) {
    TfrmMain& M = NewWindow();
    // Each of the five handlers is set as soon as the window is built.
    EXPECT_TRUE(M.Zelka->OnProgress());
    EXPECT_TRUE(M.Zelka->OnTerminate());
    EXPECT_TRUE(M.Zelka->OnLog());
    EXPECT_TRUE(M.Zelka->OnBeforeHook());
    EXPECT_TRUE(M.Zelka->OnCustomHook());
    // The component keeps its own defaults until Start.
    EXPECT_EQ(M.Zelka->LogLevel(), llInfo);
    EXPECT_EQ(M.Zelka->ThreadPriority(), tpNormal);
}

TEST_F(WindowTest, VersionNumberedNamesChangeOnlyWithoutJobs) {
    TfrmMain& M = NewWindow();
    // Opening a file adds a job, and the libraries are loaded for it.
    OpenFile(AppFixture("short"));
    ASSERT_EQ(Rows(), 1);
    ASSERT_TRUE(LibrariesLoaded());
    // The job still uses the libraries: they stay until it is gone.
    M.chkVerNum->setChecked(false);
    EXPECT_TRUE(LibrariesLoaded());
    // Clearing the last job lets the pending change take effect, and the libraries are unloaded.
    M.Btn_ClearClick();
    EXPECT_FALSE(LibrariesLoaded());
    // Without jobs the change unloads at once; the next build loads under the other names.
    OpenFile(AppFixture("short"));
    EXPECT_EQ(Rows(), 1);
    M.Btn_ClearClick();
    // This time the change is made with no jobs, and afterwards nothing is loaded.
    M.chkVerNum->setChecked(true);
    EXPECT_FALSE(LibrariesLoaded());
    // The next opened file loads the libraries again.
    OpenFile(AppFixture("short"));
    EXPECT_EQ(Rows(), 1);
    EXPECT_TRUE(LibrariesLoaded());
}

// Wherever Tab stops, the control shows that it has the focus: it draws otherwise once Tab moves on.
TEST_F(WindowTest, EveryTabStopShowsItsFocus) {
    TfrmMain& M = NewWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&M));
    // The focus shows once the keyboard has moved it, as the desktop's styles have it.
    M.btnOK->setFocus();
    QTest::keyClick(M.btnOK, Qt::Key_Tab);
    QWidget* First = QApplication::focusWidget();
    QStringList Unseen, Visited;
    for (int Step = 0; Step < 30; ++Step) {
        QWidget* Stop = QApplication::focusWidget();
        ASSERT_TRUE(Stop);
        // Step > 0 stops the first stop from being taken as the end of the round.
        if (Step > 0 && Stop == First) break;
        Visited << Stop->objectName();
        QApplication::processEvents();
        // Takes a picture while the control has focus, presses Tab, and takes another. Identical
        // pictures mean the focus was never drawn.
        const QImage Focused = Stop->grab().toImage();
        QTest::keyClick(Stop, Qt::Key_Tab);
        QApplication::processEvents();
        if (Stop->grab().toImage() == Focused) Unseen << Stop->objectName();
    }
    // The job list must be one of the Tab stops.
    EXPECT_TRUE(Visited.contains("lvFiles")) << Visited.join(' ').toStdString();
    EXPECT_TRUE(Unseen.isEmpty()) << "no focus shown by " << Unseen.join(' ').toStdString();
}

// Right after the window opens, the first control of the Tab order has the focus and shows it.
TEST_F(WindowTest, TheFirstControlHasTheFocusWhenTheWindowOpens) {
    TfrmMain& M = NewWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&M));
    QApplication::processEvents();
    // Btn_Profile holds the focus right after the window opens.
    EXPECT_EQ(QApplication::focusWidget(), M.Btn_Profile);
    const QImage Focused = M.Btn_Profile->grab().toImage();
    // Backtab and Tab come back to it: it is the first of the order.
    QTest::keyClick(M.Btn_Profile, Qt::Key_Backtab);
    EXPECT_NE(QApplication::focusWidget(), M.Btn_Profile);
    QApplication::processEvents();
    // Once Backtab moves the focus away, the button's picture must differ from the focused one,
    // which proves the focus had been drawn.
    EXPECT_NE(M.Btn_Profile->grab().toImage(), Focused) << "the focus did not show";
    // Tab from wherever Backtab went must come back to Btn_Profile, so it follows the last stop of
    // the order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), M.Btn_Profile);
}

// Enter and Return click the focused button, as Space does.
TEST_F(WindowTest, EnterAndReturnClickTheFocusedButton) {
    TfrmMain& M = NewWindow();
    // Function 1 enables Btn_Profile and Btn_OpenFolder, so all nine buttons can be clicked.
    M.Combo_Function->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&M));
    for (QPushButton* B : {M.Btn_Profile, M.btnOutPut, M.btnBrowse, M.Btn_OpenFolder, M.btnOpen, M.Btn_Remove,
                           M.Btn_Clear, M.btnOK, M.Btn_Stop})
        for (const Qt::Key Key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            SCOPED_TRACE(B->objectName().toStdString() + " " + QKeySequence(Key).toString().toStdString());
            // "Stop" disables itself.
            M.Btn_Stop->setEnabled(true);
            // TabFocusReason gives the button keyboard focus, as Tab would.
            B->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(B->hasFocus());
            QSignalSpy Clicked(B, &QPushButton::clicked);
            // Enter is the keypad key, so it is sent with KeypadModifier. Return and Space are
            // sent without a modifier.
            QTest::keyClick(B, Key, Key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_EQ(Clicked.count(), 1);
            // Btn_Profile's click opens the popup. Hiding it stops the popup from taking the next
            // key.
            M.PopupMenu2->hide();
        }
    // Each click did what the button does: the pickers asked, the folder handed to the opener.
    EXPECT_EQ(Desktop.FilePicks, 3);
    EXPECT_EQ(Desktop.FolderPicks, 6);
    EXPECT_EQ(Desktop.Opened.size(), 3);
}

// The desktop's keys: Ctrl+O opens a file as "OpenFile" does, Delete in the list removes the selected
// row as "Remove" does (a text edit keeps its own Delete).
TEST_F(WindowTest, CtrlOOpensAFileAndDeleteRemovesTheSelectedRow) {
    TfrmMain& M = NewWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&M));
    for (const char* Name : {"a", "b", "c"}) {
        // Each round adds a copy under a new name for the file picker to return, then presses
        // Ctrl+O on the window.
        Desktop.Files << QString::fromStdString(
            CopyOf(AppFixture("short"), Desktop.Dir, std::string(Name) + ".avi"));
        QTest::keyClick(&M, Qt::Key_O, Qt::ControlModifier);
    }
    EXPECT_EQ(Desktop.FilePicks, 3);
    ASSERT_EQ(Column(TfrmMain::colName), QStringList({"a.avi", "b.avi", "c.avi"}));

    M.lvFiles->setFocus();
    M.lvFiles->selectRow(1);
    // Delete with row 1 selected removes "b.avi" from the list, from the component's jobs and from
    // InputFiles, which leaves "c.avi" as job 1.
    QTest::keyClick(M.lvFiles, Qt::Key_Delete);
    EXPECT_EQ(Column(TfrmMain::colName), QStringList({"a.avi", "c.avi"}));
    ASSERT_EQ(M.Zelka->Jobs().Count(), 2);
    EXPECT_EQ(M.Zelka->Jobs()[1]->InputOptions.FileName, Desktop.Dir.File("c.avi"));
    EXPECT_EQ(M.InputFiles().size(), 2);

    // In the destination's edit, Delete deletes a character.
    M.edtOutPutFolder->setFocus();
    M.edtOutPutFolder->setText("ab");
    M.edtOutPutFolder->setCursorPosition(0);
    // With the cursor at 0, Delete removes the "a" after it. The job rows stay at 2, so the list's
    // Delete does not act here.
    QTest::keyClick(M.edtOutPutFolder, Qt::Key_Delete);
    EXPECT_EQ(M.edtOutPutFolder->text(), "b");
    EXPECT_EQ(Rows(), 2);
}

// A name's bytes survive the window's text: UTF-8 as its characters, any other byte kept on its own.
TEST(FileNameBytes, SurviveTheWindowsText) {
    // Each case gives a trace name, the raw path bytes, and the text expected on screen.
    const struct {
        const char* Name;
        std::string Bytes;
        QString Shown;
    } Cases[] = {
        {"plain", "/v/clip.mp4", "/v/clip.mp4"},
        {"UTF-8", "/v/caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x8e\xac.mp4", QString::fromUtf8("/v/café 中 🎬.mp4")},
        {"Latin-1 bytes", "/v/bad\xff\xfe.mp4", QString::fromUtf8("/v/bad\xef\xbf\xbd\xef\xbf\xbd.mp4")},
        {"overlong", "a\xc0\xaf", QString::fromUtf8("a\xef\xbf\xbd\xef\xbf\xbd")},
        {"a surrogate's encoding", "\xed\xb3\xbf", QString(3, QChar::ReplacementCharacter)},
        {"cut short", "x\xe4\xb8", QString("x") + QString(2, QChar::ReplacementCharacter)},
        {"past the last code", "\xf4\x90\x80\x80", QString(4, QChar::ReplacementCharacter)},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // PathText and PathBytes must round-trip every case back to the same bytes, even where
        // they are not valid UTF-8. ShownPath turns each byte outside valid UTF-8 into one
        // replacement character: 2 for the overlong pair, 3 for the surrogate's three bytes, 2 for
        // the cut-short pair, and 4 for the four bytes past the last code.
        const QString Text = PathText(C.Bytes);
        EXPECT_EQ(PathBytes(Text), C.Bytes);
        EXPECT_EQ(ShownPath(Text), C.Shown);
    }
}
