/*
 * Builds a fixed-size modal dialog once and fills its texts from one of three constant tables,
 * chosen by language. The constructor creates the version, notice, purpose and button widgets
 * without text and ends by applying the designed texts, so the form is complete before a caller
 * picks a language. ShowAboutBox then applies CurrentLanguage on top and runs the dialog. Every
 * application of a language measures the layout again, because text and font decide how much room
 * is needed.
 */
#include "app/About.h"

#include "ui/Help.h"
#include "ui/Icons.h"
#include "ui/Language.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltar {

namespace {

// One language's texts as UTF-8, decoded in ApplyLanguage. The ampersand in ok marks the button's
// shortcut letter, O in all three tables.
struct AboutTexts {
    const char *window;
    const char *version;
    const char *notice;
    const char *purpose;
    const char *ok;
};

// The designed texts stay for a language other than English or Chinese.
constexpr AboutTexts Designed{"About", "Version 2.20", "This program is protected by copyright law.",
                              "Monitor to control KIOSK Printer", "&OK"};
constexpr AboutTexts English{"About", "Version 1.0", "This program is protected by copyright law.",
                             "Monitor to control kiosk printer", "&OK"};
constexpr AboutTexts Chinese{"关于", "版本 1.0", "本程序受著作权法保护。", "嵌入式打印机监控程序", "确定(&O)"};

// Lower bounds for the size, not the size itself: a layout hint of 280 by 200 gives a dialog of
// 306 by 200.
constexpr int DesignedWidth = 306;
constexpr int DesignedHeight = 180;
constexpr int PictureSize = 48;

} // namespace

TAboutForm::TAboutForm(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Times New Roman"), 9));

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    QIcon icon = QApplication::windowIcon();
    // An application without an icon of its own returns a null one, whose pixmap would leave the
    // picture empty.
    if (icon.isNull())
        icon = ProgramIcon();
    Image1->setPixmap(icon.pixmap(PictureSize, PictureSize));
    Image1->setFixedSize(PictureSize, PictureSize);
    Image1->setAccessibleName(QStringLiteral("VELTARUtility"));

    Label1 = new QLabel(QStringLiteral("VELTARUtility"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    // Only the weight is set here, so family and size still come from the form's font and follow
    // ApplyLanguage.
    QFont nameFont;
    nameFont.setBold(true);
    Label1->setFont(nameFont);
    Label2 = new QLabel(Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label3 = new QLabel(Panel1);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setWordWrap(true);
    GroupBox1 = new QFrame(Panel1);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setFrameShape(QFrame::HLine);
    GroupBox1->setFrameShadow(QFrame::Sunken);
    Label4 = new QLabel(Panel1);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setWordWrap(true);

    auto *panelLayout = new QGridLayout(Panel1);
    panelLayout->setContentsMargins(12, 12, 12, 10);
    panelLayout->setHorizontalSpacing(14);
    panelLayout->setVerticalSpacing(6);
    // The picture spans the three rows of name, version and notice; the line and the purpose below
    // run across both columns.
    panelLayout->addWidget(Image1, 0, 0, 3, 1, Qt::AlignTop | Qt::AlignLeft);
    panelLayout->addWidget(Label1, 0, 1);
    panelLayout->addWidget(Label2, 1, 1);
    panelLayout->addWidget(Label3, 2, 1);
    panelLayout->addWidget(GroupBox1, 3, 0, 1, 2);
    panelLayout->addWidget(Label4, 4, 0, 1, 2);
    panelLayout->setColumnStretch(1, 1);

    OKButton = new QPushButton(this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    OKButton->setMinimumWidth(75);
    connect(OKButton, &QPushButton::clicked, this, &TAboutForm::OKButtonClick);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(Panel1, 1);
    layout->addLayout(buttons);

    InstallHelpKey(this);
    // An empty language matches neither name and so selects Designed.
    ApplyLanguage(QString());
}

void TAboutForm::ApplyLanguage(const QString &language)
{
    const AboutTexts *texts = &Designed;
    if (language == QLatin1String("English"))
        texts = &English;
    else if (language == QLatin1String("Chinese"))
        texts = &Chinese;

    QFont font;
    // The font has to be in place before the layout is measured below; on false the form keeps the
    // font it has.
    if (FontForLanguage(language, &font))
        setFont(font);

    setWindowTitle(QString::fromUtf8(texts->window));
    Label2->setText(QString::fromUtf8(texts->version));
    Label3->setText(QString::fromUtf8(texts->notice));
    Label4->setText(QString::fromUtf8(texts->purpose));
    OKButton->setText(QString::fromUtf8(texts->ok));

    // The designed size, grown where a text or font needs more room.
    layout()->activate();
    // The hint comes from the layout, not from the current fixed size, so a second call can also
    // make the dialog smaller.
    const QSize hint = sizeHint();
    setFixedSize(qMax(DesignedWidth, hint.width()), qMax(DesignedHeight, hint.height()));
}

void TAboutForm::OKButtonClick()
{
    accept();
}

void ShowAboutBox(QWidget *owner)
{
    // exec() runs its own event loop, in which the owner may be destroyed and take the form with
    // it. The QPointer is then null and the delete does nothing.
    QPointer<TAboutForm> form = new TAboutForm(owner);
    form->ApplyLanguage(CurrentLanguage);
    form->exec();
    delete form.data();
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_About.cpp"
