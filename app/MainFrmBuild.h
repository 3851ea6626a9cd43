#pragma once
// What the main window's job build (MainFrmBuild.cpp) keeps between the builds of one command and
// hands between its steps; the window's header only names these.
#include "MainFrm.h"

#include <QStringList>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include <sys/types.h>

// Why one file got no job: the component's refusal, or the window's own check's, the probe's or an
// exception's in the same form.
struct TRefusal {
    TSetupRefusal Why;
    bool FromEngine = false; // the component refused it, or the engine raised: a warning
};

// What one command's builds (Open File, Open Folder, Start) left out, shown in one box when it ends:
// each file refused, with why, and how many found no descriptor or no memory.
struct TBuildReport {
    int Files = 0;
    int NoDescriptors = 0;
    int NoMemory = 0;
    QStringList LeftOut;    // "name: why", one a file
    bool FromEngine = true; // every file was refused by the engine (a warning), else an error
};

// Whether descriptors are left for one more build. Listing them costs in proportion to their number,
// so a command lists them once; each job kept since adds KeptJobDescriptors, and only near the limit
// are they listed again.
class TDescriptorCount {
  public:
    void Forget() { *this = TDescriptorCount(); }
    bool ToSpare();
    void JobKept() { FOpen += TfrmMain::KeptJobDescriptors; }

  private:
    bool FKnown = false;
    // Found short: jobs are only added during a command, so it stays short until the next.
    bool FShort = false;
    uint64_t FOpen = 0;
};

// The files of the list by device and inode, which no new output takes, also where overwriting is
// chosen, which is for files from before: those its jobs read and write, which the component tells
// (TFFmpegList::HoldsFile), and the queued files that no job reads, as a command finds them at its start.
class THeldFiles {
  public:
    // At a command's start, with the list's jobs as they are then.
    void HoldQueued(const QStringList& Queued, const TFFmpegList& Jobs);
    bool Holds(const std::string& Name, const TFFmpegList& Jobs) const;

  private:
    std::set<std::pair<dev_t, ino_t>> FQueued;
};

// The build's state in the window, from one command's start to its end.
struct TBuildState {
    TBuildReport Report;
    TDescriptorCount Descriptors;
    THeldFiles Held;
};
