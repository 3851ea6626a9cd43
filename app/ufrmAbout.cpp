/*
 * Builds the about dialog: a fixed-size box with the program's icon and bold title, two address
 * labels and a default "OK" button. TAddressLabel makes a QLabel act like a link: it takes the
 * focus, runs its OnClick on a left click or on Return, Enter or Space, and frames its text while
 * focused. The dialog routes each address's and the button's handler through RunGuarded with the
 * shared services, which also give the two address texts. On show, the box is centred on its
 * screen and the first control gets the focus.
 */
#include "ufrmAbout.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QVBoxLayout>

#include <functional>

namespace {

// An address of the box: navy, with the hand cursor, opened by a click and, once Tab has reached it,
// by Enter or Space; it shows when it has the focus.
class TAddressLabel : public QLabel {
  public:
    TAddressLabel(const QString& Text, const char* Name) : QLabel(Text) {
        setObjectName(Name);
        QPalette Colours = palette();
        Colours.setColor(QPalette::WindowText, QColor(0, 0, 0x80));
        setPalette(Colours);
        setCursor(Qt::PointingHandCursor);
        // StrongFocus lets both Tab and a click give the label the focus, so the key presses below
        // reach it at all.
        setFocusPolicy(Qt::StrongFocus);
        // Room for the focus frame around the text.
        setContentsMargins(2, 1, 2, 1);
    }
    std::function<void()> OnClick;

  protected:
    void mouseReleaseEvent(QMouseEvent* Event) override {
        QLabel::mouseReleaseEvent(Event);
        // The base handler runs first; only a left-button release calls OnClick, and a label whose
        // OnClick is empty does nothing.
        if (Event->button() == Qt::LeftButton && OnClick) OnClick();
    }
    void keyPressEvent(QKeyEvent* Event) override {
        const int Key = Event->key();
        // Auto-repeats are skipped so a held key fires once; returning without the base call keeps
        // the key from the dialog's default button, and other keys go on to QLabel.
        if ((Key == Qt::Key_Return || Key == Qt::Key_Enter || Key == Qt::Key_Space) &&
            !Event->isAutoRepeat()) {
            if (OnClick) OnClick();
            return;
        }
        QLabel::keyPressEvent(Event);
    }
    void paintEvent(QPaintEvent* Event) override {
        QLabel::paintEvent(Event);
        if (!hasFocus()) return;
        QStylePainter P(this);
        QStyleOptionFocusRect Option;
        Option.initFrom(this);
        // The text's own rectangle inside the margins, placed by the label's alignment, is grown
        // by the 2 and 1 pixel margins and clipped to the widget: text at (2,1) sized 80x14 gives
        // a frame at (0,0) sized 84x16.
        const QRect Text =
            style()->itemTextRect(fontMetrics(), contentsRect(), int(alignment()), isEnabled(), text());
        Option.rect = Text.adjusted(-2, -1, 2, 1) & rect();
        Option.backgroundColor = palette().color(QPalette::Window);
        P.drawPrimitive(QStyle::PE_FrameFocusRect, Option);
    }
};

} // namespace

TfrmAbout::TfrmAbout(std::shared_ptr<AppServices> Services, QWidget* Parent)
    : QDialog(Parent), FServices(std::move(Services)) {
    InitConverterResources();
    setObjectName("frmAbout");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // A fixed size keeps the layouts below from resizing the box.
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
    auto* Mail = new TAddressLabel(FServices->ContactAddress, "lbl5");
    // Each click goes through RunGuarded with the services, as the button's handler does.
    Mail->OnClick = [this] { RunGuarded(*FServices, [this] { lbl5Click(); }); };
    auto* Home = new TAddressLabel(FServices->Homepage, "lbl6");
    Home->OnClick = [this] { RunGuarded(*FServices, [this] { lbl6Click(); }); };
    lbl5 = Mail;
    lbl6 = Home;
    auto* Line = new QFrame;
    Line->setFrameShape(QFrame::HLine);
    Line->setFrameShadow(QFrame::Sunken);
    // A child before the others, "OK" is the first of the Tab order, as the box opens with it; Tab goes
    // on to the two addresses.
    btn1 = new QPushButton("OK", this);
    btn1->setObjectName("btn1");
    // As the default, "OK" takes Enter in the dialog, except while an address has the focus and
    // takes the key itself.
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
    // Runs after the base handler, when the box has its size: an available area of 1920x1040 at
    // (0,0) has its centre at (959,519), the box's at (157,112), so it moves to (802,407).
    if (const QScreen* S = screen()) move(S->availableGeometry().center() - rect().center());
    FocusFirstControl(*this);
}

void TfrmAbout::btn1Click() {
    accept();
}

void TfrmAbout::lbl5Click() {
    // The address becomes a mailto URL; the message given for a failed open names the address.
    OpenOrSay(FServices, this, QUrl("mailto:" + FServices->ContactAddress),
              "The e-mail address could not be opened:\n" + FServices->ContactAddress);
}

void TfrmAbout::lbl6Click() {
    OpenOrSay(FServices, this, QUrl(FServices->Homepage),
              "The homepage could not be opened:\n" + FServices->Homepage);
}
