#include "ufrmAbout.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

QLabel* Link(const QString& Text, const char* Name) {
    auto* L = new QLabel(Text);
    L->setObjectName(Name);
    QPalette Colours = L->palette();
    Colours.setColor(QPalette::WindowText, QColor(0, 0, 0x80));
    L->setPalette(Colours);
    L->setCursor(Qt::PointingHandCursor);
    return L;
}

} // namespace

TfrmAbout::TfrmAbout(std::shared_ptr<AppServices> Services, QWidget* Parent)
    : QDialog(Parent), FServices(std::move(Services)) {
    InitConverterResources();
    setObjectName("frmAbout");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(315, 225);

    img1 = new QLabel;
    img1->setObjectName("img1");
    img1->setFixedSize(32, 32);
    img1->setPixmap(QPixmap(":/icons/Converter.png"));
    lblTitle = new QLabel("Marquent Vidorna");
    lblTitle->setObjectName("lblTitle");
    QFont TitleFont = lblTitle->font();
    TitleFont.setBold(true);
    TitleFont.setPixelSize(15);
    lblTitle->setFont(TitleFont);
    lbl5 = Link(FServices->ContactAddress, "lbl5");
    lbl6 = Link(FServices->Homepage, "lbl6");
    for (QLabel* L : {lbl5, lbl6}) L->installEventFilter(this);
    auto* Line = new QFrame;
    Line->setFrameShape(QFrame::HLine);
    Line->setFrameShadow(QFrame::Sunken);
    btn1 = new QPushButton("OK");
    btn1->setObjectName("btn1");
    btn1->setDefault(true);
    connect(btn1, &QPushButton::clicked, this, [this] { RunGuarded(*FServices, [this] { btn1Click(); }); });

    auto* Heading = new QHBoxLayout;
    Heading->addWidget(img1);
    Heading->addSpacing(10);
    Heading->addWidget(lblTitle, 1);
    auto* Addresses = new QGridLayout;
    Addresses->addWidget(new QLabel("E-mail:"), 0, 0);
    Addresses->addWidget(lbl5, 0, 1);
    Addresses->addWidget(new QLabel("Homepage:"), 1, 0);
    Addresses->addWidget(lbl6, 1, 1);
    Addresses->setColumnStretch(1, 1);
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    Buttons->addWidget(btn1);
    auto* Box = new QVBoxLayout(this);
    Box->setContentsMargins(16, 16, 16, 12);
    Box->addLayout(Heading);
    Box->addSpacing(12);
    Box->addLayout(Addresses);
    Box->addStretch(1);
    Box->addWidget(Line);
    Box->addLayout(Buttons);
    FormCreate();
}

void TfrmAbout::FormCreate() {
    setWindowTitle("About");
}

void TfrmAbout::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (const QScreen* S = screen()) move(S->availableGeometry().center() - rect().center());
}

bool TfrmAbout::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        if (Watched == lbl5) RunGuarded(*FServices, [this] { lbl5Click(); });
        if (Watched == lbl6) RunGuarded(*FServices, [this] { lbl6Click(); });
    }
    return QDialog::eventFilter(Watched, Event);
}

void TfrmAbout::btn1Click() {
    accept();
}

void TfrmAbout::lbl5Click() {
    OpenOrSay(FServices, this, QUrl("mailto:" + FServices->ContactAddress),
              "The e-mail address could not be opened:\n" + FServices->ContactAddress);
}

void TfrmAbout::lbl6Click() {
    OpenOrSay(FServices, this, QUrl(FServices->Homepage),
              "The homepage could not be opened:\n" + FServices->Homepage);
}
