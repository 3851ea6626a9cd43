#pragma once
// Helpers of the options window suites: the window on scripted desktop services in a temporary
// program folder, and a probe of the fixture it shows.
#include "AVProbe.h"
#include "AppServices.h"
#include "OptionFrm.h"
#include "TestSupport.h"

#include <QString>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TShownBox {
    QString Caption;
    QString Text;
};

// Desktop services that never block: boxes and modal runs are recorded, pickers and the CD-ROM
// check answer what the test says.
struct TScriptedServices {
    TScriptedServices();
    std::shared_ptr<AppServices> Services;
    TTempDir ProgramFolder;
    std::vector<TShownBox> Boxes;
    // The picker's answer ("" cancels) and what it was asked.
    QString PickAnswer;
    QString PickCaption, PickStart;
    int PickCount = 0;
    // The CD-ROM check's answer and the paths it was asked about.
    std::function<bool(const QString&)> Cdrom = [](const QString&) { return false; };
    std::vector<QString> CdromAsked;
    // The system loader's answer for a library name.
    std::function<bool(const QString&)> Loadable = [](const QString&) { return false; };
    // Runs in place of a modal dialog; returns its result.
    std::function<int(QDialog&)> Modal = [](QDialog&) { return 0; };
    int ModalCount = 0;
};

class OptionWindowTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Opens the file with the probe and shows it in the window.
    void Show(const std::string& File, const std::string& Format = "");
    // The hook folder with empty files of these names.
    void PutHookFiles(const std::vector<std::string>& Names);

    TScriptedServices Fake;
    std::unique_ptr<TAVProbe> Probe;
    std::unique_ptr<TfrmOption> Window;
};

// The colour the preview is filled with before a picture is drawn.
QRgb PreviewBackground();
