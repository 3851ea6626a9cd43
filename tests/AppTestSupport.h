#pragma once
// Helpers of the window suites: a main window on scripted desktop services (pickers answer from
// lists, boxes, openings, power-off and quitting are only recorded) and small media files.
#include "AppServices.h"
#include "MainFrm.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QList>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <thread>

// Texts in the failure messages.
inline void PrintTo(const QString& S, std::ostream* Os) {
    *Os << '"' << S.toStdString() << '"';
}

// Made once per build: "short" (MPEG-4 + MP2 in AVI, 96x64, 1 s), "long" (the same, 60 s), "odd"
// (FFV1 in Matroska, 97x65, no audio, 1 s: an H.264 encoder refuses its size), "text" (no media).
std::string AppFixture(const std::string& Name);

// Also "unknown-codec" (H.264 and AAC in MP4, the video's sample entry under a tag no decoder
// knows, so the preview raises), "tiny" (MPEG-4 in MP4, 64x48, five frames, no audio), "no-memory"
// ("tiny" whose chunk table claims two billion chunks: the library answers that it cannot allocate
// the table) and "empty" (an MP4 name of no bytes).

// A folder in which nothing can be made, also for root (a read-only folder, else sysfs's top);
// "" when there is none.
std::string UnwritableFolder(const TTempDir& Dir);
// How many descriptors this process has open.
int OpenDescriptors();

// A copy of a fixture under its own name in Dir, so that each job gets its own output name.
std::string CopyOf(const std::string& Fixture, const TTempDir& Dir, const std::string& Name);

// A FIFO named like a clip. Whoever opens it for reading is let go at once (the guard opens the
// other end), and that it happened is recorded: a build that opens it fails a check, never hangs.
class TFifo {
  public:
    explicit TFifo(const std::string& Path);
    ~TFifo();
    bool WasOpened() const { return FOpened; }

  private:
    std::string FPath;
    std::atomic<bool> FOpened{false}, FDone{false};
    std::thread FGuard;
};

// A listening local socket's file named like a clip.
class TSocketFile {
  public:
    explicit TSocketFile(const std::string& Path);
    ~TSocketFile();

  private:
    std::string FPath;
    int FSocket = -1;
};

class TScriptedDesktop {
  public:
    TScriptedDesktop();
    std::shared_ptr<AppServices> Services;
    TTempDir Dir;
    // The destination a window starts with: Dir/Videos/.
    QString Destination;

    // Answers of the pickers, taken in order; none left means "cancelled".
    QStringList Files, Folders;
    int FilePicks = 0, FolderPicks = 0;
    QString LastFilter;
    // Runs inside the folder picker, before it answers.
    std::function<void()> WhilePickingFolder;

    QStringList Warnings, Errors, Informations;
    QList<QUrl> Opened;
    // What the desktop's opener answers, and why when it does not open.
    bool OpenerOpens = true;
    QString OpenerWhy;
    int PowerOffs = 0, Quits = 0, Modals = 0;
};

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A new main window on the desktop's services (the old one goes first), shown.
    TfrmMain& NewWindow();

    // Queues one file through the Open File command.
    void OpenFile(const std::string& File);
    // Start, then the event loop until the run has ended; false on the watchdog.
    bool StartAndWait(int WatchdogMs = 120000);
    QString Cell(int Row, int Column) const;
    int Rows() const;
    // Every row's text of one column.
    QStringList Column(int Column) const;

    TScriptedDesktop Desktop;
    std::unique_ptr<TfrmMain> W;
};
