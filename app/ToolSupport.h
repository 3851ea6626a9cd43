#pragma once
// What the hand-run tools (the window renderer and the window benchmarks) share: the program's
// start-up without its window, services whose pickers answer from lists and whose boxes only print,
// the event loop run for a while, and small media files made with the ffmpeg program.
#include "AppServices.h"

#include <QStringList>

#include <functional>
#include <memory>

class QApplication;

// Starts the engine unit as the program does, offscreen unless a platform is chosen.
class TToolStartUp {
  public:
    TToolStartUp(int& argc, char** argv);
    ~TToolStartUp();
    QApplication& Application() { return *FApplication; }

  private:
    std::unique_ptr<QApplication> FApplication;
};

// The desktop's services, but the file picker answers Files in turn, the folder picker Folders, and
// message boxes, openings, quitting and power-off only print or do nothing.
std::shared_ptr<AppServices> MakeScriptedServices(const QString& Destination, QStringList& Files,
                                                  QStringList& Folders);

// Runs the event loop for Ms milliseconds.
void RunEventsFor(int Ms);
// Runs the event loop until Done holds; False when Ms milliseconds passed first.
bool RunEventsUntil(const std::function<bool()>& Done, int Ms);
// Makes File with the ffmpeg program from the given arguments; False when it fails.
bool MakeClip(const QString& File, const QString& Arguments);
