#include "AppServices.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

struct BrowseCase {
    const char* Chosen;   // what the picker answers; "" = cancelled
    const char* Expected; // folder afterwards
    bool Result;
};

} // namespace

TEST(BrowseForFolder, ResultEndsInExactlyOneDelimiter) {
    const BrowseCase Cases[] = {
        {"", "unchanged", false},
        {"/srv/media", "/srv/media/", true},
        {"/srv/media//", "/srv/media/", true},
        {"/", "/", true},
    };
    for (const BrowseCase& C : Cases) {
        AppServices S;
        S.PickFolder = [&](QWidget*, const QString&, const QString&) { return QString(C.Chosen); };
        QString Folder = "unchanged";
        EXPECT_EQ(BrowseForFolder(S, nullptr, "Pick", Folder), C.Result) << C.Chosen;
        EXPECT_EQ(Folder.toStdString(), C.Expected) << C.Chosen;
    }
}

TEST(BrowseForFolder, StartsAtAnExistingFolderOnly) {
    TTempDir Dir;
    AppServices S;
    QString SeenStart = "none";
    QString SeenCaption;
    S.PickFolder = [&](QWidget*, const QString& Caption, const QString& Start) {
        SeenCaption = Caption;
        SeenStart = Start;
        return QString();
    };
    QString Folder = QString::fromStdString(Dir.Path());
    BrowseForFolder(S, nullptr, "Select Output Folder", Folder);
    EXPECT_EQ(SeenStart.toStdString(), Dir.Path());
    EXPECT_EQ(SeenCaption, "Select Output Folder");
    Folder = QString::fromStdString(Dir.File("missing"));
    BrowseForFolder(S, nullptr, "x", Folder);
    EXPECT_EQ(SeenStart, "");
}

TEST(RunGuarded, ExceptionReachesTheHandlerAndStopsThere) {
    AppServices S;
    std::string Seen;
    S.HandleException = [&](const std::exception& E) { Seen = E.what(); };
    RunGuarded(S, [] { throw std::runtime_error("Cannot open"); });
    EXPECT_EQ(Seen, "Cannot open");
}

// The desktop's opener says when it found nothing to open with: the offscreen platform opens nothing,
// and on a desktop an empty search path leaves no opener to start.
TEST(DesktopServices, OpenerTellsWhenItCannotOpen) {
    TTempDir Dir;
    const QByteArray Path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(Dir.Path()));
    const bool Opened =
        MakeDesktopServices()->OpenUrl(QUrl::fromLocalFile(QString::fromStdString(Dir.Path())));
    qputenv("PATH", Path);
    EXPECT_FALSE(Opened);
}
