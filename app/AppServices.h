#pragma once
// Every effect of the program that a test must never cause for real goes through one set of
// replaceable services: power-off, quitting, the desktop's opener, modal boxes and dialogs, file and
// folder pickers, the CD-ROM check, the library lookup and the folders the program starts from.
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>

class QDialog;
class QWidget;

// What the desktop's opener made of one request: opened, or not with why ("" when it gives none).
struct TOpened {
    bool Opened = false;
    QString Why;
};

struct AppServices {
    // Title of the application; also the caption of every message box.
    QString ApplicationTitle = "Marquent Vidorna";
    // Folder of the program (LibAV, vhook, Help.html), ending in "/".
    QString ProgramDir;
    // Destination a new main window starts with, ending in "/".
    QString DefaultDestination;
    // Shown and opened by the about box.
    QString ContactAddress = "support@marquent.example";
    QString Homepage = "https://www.marquent.example/";

    // Powers the computer off. The program sets the real one; elsewhere it does nothing.
    std::function<void()> PowerOff;
    // Ends the application's event loop.
    std::function<void()> Quit;
    // Opens a file, folder or address with the desktop's default handler without waiting for it;
    // Done is called once, later, on the main thread, with what the opener made of it.
    std::function<void(const QUrl& Url, std::function<void(const TOpened& Outcome)> Done)> OpenUrl;
    // Message boxes with the application title as caption and an OK button.
    std::function<void(QWidget* Parent, const QString& Text)> ShowWarning;
    std::function<void(QWidget* Parent, const QString& Text)> ShowError;
    std::function<void(QWidget* Parent, const QString& Caption, const QString& Text)> ShowInformation;
    // Runs a dialog modally and returns its result code.
    std::function<int(QDialog& Dialog)> RunModal;
    // One existing file, or "" when cancelled. Filter in Qt's "Name (*.a *.b);;..." form.
    std::function<QString(QWidget* Parent, const QString& Caption, const QString& Filter)> PickFile;
    // A folder (without a final "/"), or "" when cancelled.
    std::function<QString(QWidget* Parent, const QString& Caption, const QString& StartFolder)> PickFolder;
    // Whether a path lies on a CD-ROM file system.
    std::function<bool(const QString& Path)> IsCdrom;
    // Whether the system's loader finds a shared library of this name.
    std::function<bool(const QString& Name)> LibraryLoadable;
    // Shows an exception that left an event handler; the main window installs its own.
    std::function<void(const std::exception& E)> HandleException;
};

// Registers the program's pictures (icons); safe to call more than once.
void InitConverterResources();

// Raises this process's soft limit of open files to its hard limit, as the program does at start:
// every queued job keeps its input and its output open. False when the limit stays where it was.
bool RaiseOpenFileLimit();

// The real services of the desktop; PowerOff does nothing until the program sets it.
std::shared_ptr<AppServices> MakeDesktopServices();

// Runs a handler; an exception of the Exception family goes to the services' exception handler, so
// nothing unwinds into Qt's event loop.
void RunGuarded(const AppServices& Services, const std::function<void()>& Handler);

// Opens Url through the services' opener; when the opener cannot, an error box (under Parent while it
// is there) shows Failure, then the opener's reason on a line of its own.
void OpenOrSay(const std::shared_ptr<AppServices>& Services, QWidget* Parent, const QUrl& Url,
               const QString& Failure);

// Gives the first control of Window's Tab order the focus, shown at once as after a Tab: a window
// opened from the keyboard is used from it.
void FocusFirstControl(QWidget& Window);

// The folder picker of the windows: a start folder that does not exist is taken as empty, the rest
// made absolute; True with the chosen folder ending in exactly one "/", False when cancelled.
bool BrowseForFolder(const AppServices& Services, QWidget* Parent, const QString& Caption, QString& Folder);
