#pragma once
// The about box: the program's title, the contact address and the homepage, both opened by a click
// or, reached by Tab, by Enter or Space.
#include "AppServices.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;

class TfrmAbout : public QDialog {
    Q_OBJECT

  public:
    explicit TfrmAbout(std::shared_ptr<AppServices> Services, QWidget* Parent = nullptr);

    QLabel* img1;
    QLabel* lblTitle;
    QLabel* lbl5; // the contact address
    QLabel* lbl6; // the homepage
    QPushButton* btn1;

    void FormCreate();
    void btn1Click();
    void lbl5Click();
    void lbl6Click();

  protected:
    void showEvent(QShowEvent* Event) override;

  private:
    std::shared_ptr<AppServices> FServices;
};
