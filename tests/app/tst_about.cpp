// The about box: its texts for each language value, a layout in which nothing
// is cut off, how the main window's handler shows it, and F1 inside it.

#include "app/About.h"
#include "ui/Help.h"
#include "ui/HelpWindow.h"
#include "ui/Language.h"
#include "ui/Messages.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace veltar;

namespace {

// Plain char pointers, because the names serve both for findChild and as the failure text of
// QVERIFY2.
const char *const LabelNames[] = {"Label1", "Label2", "Label3", "Label4"};

// Tries a label first, then a button, so one helper reads the texts and the OK caption. An unknown
// name gives a marker such as "<no Label5>", so the comparison fails and shows the name instead of
// dereferencing null.
QString text(const QWidget &form, const char *name)
{
    if (auto *label = form.findChild<QLabel *>(QLatin1String(name)))
        return label->text();
    if (auto *button = form.findChild<QPushButton *>(QLatin1String(name)))
        return button->text();
    return QStringLiteral("<no %1>").arg(QLatin1String(name));
}

} // namespace

// Qt Test runs the private slots in declaration order, and a test with a `_data` partner runs once
// for each row of it. A new test has to be declared here as a slot, or it is not run.
class tst_About : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void texts_data();
    void texts();
    void nothingIsCutOff_data();
    void nothingIsCutOff();
    void showAboutBox_data();
    void showAboutBox();
    void f1OpensTheManual();
};

void tst_About::initTestCase()
{
    InstallFontSubstitutions();
}

void tst_About::texts_data()
{
    // QFETCH finds a column by this exact name and type, and the values of a row must follow the
    // order of these calls.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("purpose");
    QTest::addColumn<QString>("ok");

    QTest::newRow("English") << "English" << "About" << "Version 1.0" << "This program is protected by copyright law."
                             << "Monitor to control kiosk printer" << "&OK";
    QTest::newRow("Chinese") << "Chinese" << QStringLiteral("关于") << QStringLiteral("版本 1.0")
                             << QStringLiteral("本程序受著作权法保护。") << QStringLiteral("嵌入式打印机监控程序")
                             << QStringLiteral("确定(&O)");
    // A value that is neither "English" nor "Chinese" gets a third set of texts: version 2.20 and
    // "KIOSK Printer", not the English row's 1.0 and "kiosk printer". The next row shows that the
    // match is case sensitive.
    QTest::newRow("no language") << "-1" << "About" << "Version 2.20" << "This program is protected by copyright law."
                                 << "Monitor to control KIOSK Printer" << "&OK";
    QTest::newRow("another case") << "chinese" << "About" << "Version 2.20"
                                  << "This program is protected by copyright law."
                                  << "Monitor to control KIOSK Printer" << "&OK";
}

void tst_About::texts()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, version);
    QFETCH(QString, notice);
    QFETCH(QString, purpose);
    QFETCH(QString, ok);

    // The language is passed straight to the form, so no configuration file is needed, and the
    // form need not be shown for its texts to be read.
    TAboutForm form;
    form.ApplyLanguage(language);
    QCOMPARE(form.windowTitle(), title);
    QCOMPARE(text(form, "Label1"), QStringLiteral("VELTARUtility"));
    QCOMPARE(text(form, "Label2"), version);
    QCOMPARE(text(form, "Label3"), notice);
    QCOMPARE(text(form, "Label4"), purpose);
    QCOMPARE(text(form, "OKButton"), ok);
}

void tst_About::nothingIsCutOff_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("Chinese") << "Chinese";
    QTest::newRow("no language") << "-1";
}

void tst_About::nothingIsCutOff()
{
    QFETCH(QString, language);
    TAboutForm form;
    form.ApplyLanguage(language);
    form.show();
    // The layout has settled only once the window is shown; sizes read earlier would not be the
    // ones on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // At least the designed 306 x 180, fixed.
    QVERIFY(form.width() >= 306 && form.height() >= 180);
    QCOMPARE(form.minimumSize(), form.maximumSize());

    auto *panel = form.findChild<QFrame *>(QStringLiteral("Panel1"));
    auto *picture = form.findChild<QLabel *>(QStringLiteral("Image1"));
    auto *ok = form.findChild<QPushButton *>(QStringLiteral("OKButton"));
    QVERIFY(panel && picture && ok);
    QVERIFY(!picture->pixmap().isNull());
    QCOMPARE(picture->accessibleName(), QStringLiteral("VELTARUtility"));

    // contentsRect() is in the panel's own coordinates, and geometry() is relative to a widget's
    // parent. The comparisons below therefore hold only while the labels and the picture are
    // direct children of the panel.
    const QRect panelArea = panel->contentsRect();
    for (const char *name : LabelNames) {
        auto *label = form.findChild<QLabel *>(QLatin1String(name));
        QVERIFY(label);
        // The height of a wrapping label depends on the width it was given, so it is asked for
        // that width; a label on one line simply needs its size hint.
        const QSize needed = label->wordWrap() ? QSize(label->minimumSizeHint().width(), label->heightForWidth(label->width()))
                                               : label->sizeHint();
        QVERIFY2(label->width() >= needed.width() && label->height() >= needed.height(), name);
        QVERIFY2(panelArea.contains(label->geometry()), name);
        QVERIFY2(!label->geometry().intersects(picture->geometry()), name);
    }
    QVERIFY(picture->x() < form.findChild<QLabel *>(QStringLiteral("Label1"))->x());
    QVERIFY(ok->width() >= ok->sizeHint().width() && ok->height() >= ok->sizeHint().height());

    // The OK button sits under the panel, centred, inside the window.
    QVERIFY(ok->geometry().top() > panel->geometry().bottom());
    // One pixel of slack, because centres are whole pixels and an odd and an even width cannot
    // share one exactly.
    QVERIFY(qAbs(ok->geometry().center().x() - panel->geometry().center().x()) <= 1);
    QVERIFY(form.rect().contains(ok->geometry()));
}

void tst_About::showAboutBox_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::newRow("English") << "English" << "About";
    QTest::newRow("Chinese") << "Chinese" << QStringLiteral("关于");
}

void tst_About::showAboutBox()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    testsupport::ConfigDir config(language);

    QWidget mainWindow;
    mainWindow.show();
    // A QPointer turns null when its widget is destroyed, which is how the end of the test sees
    // that the box was released. What is needed of the box later is copied out while it is open.
    QPointer<QWidget> shown;
    bool wasModal = false;
    QWidget *owner = nullptr;
    QString shownTitle;
    // ShowAboutBox() does not return until the box is closed, so the timer is started first and
    // fires inside the box's event loop. It only records, since a failed QVERIFY here would leave
    // the lambda with the box still open.
    QTimer::singleShot(0, &mainWindow, [&] {
        shown = QApplication::activeModalWidget();
        wasModal = shown != nullptr;
        owner = shown ? shown->parentWidget() : nullptr;
        shownTitle = shown ? shown->windowTitle() : QString();
        // Without an OK button the dialog is rejected instead, so the test goes on rather than
        // waiting for ever.
        if (auto *ok = shown ? shown->findChild<QPushButton *>(QStringLiteral("OKButton")) : nullptr)
            QTest::mouseClick(ok, Qt::LeftButton);
        else if (auto *dialog = qobject_cast<QDialog *>(shown.data()))
            dialog->reject();
    });
    ShowAboutBox(&mainWindow);

    QVERIFY(wasModal);
    QCOMPARE(shownTitle, title);
    // Owned by the main window while it was shown, released afterwards.
    QCOMPARE(owner, &mainWindow);
    QVERIFY(shown.isNull());
    QVERIFY(mainWindow.findChildren<TAboutForm *>().isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_About::f1OpensTheManual()
{
    testsupport::ConfigDir config(QStringLiteral("English"));
    MessageRecorder recorder;
    QTemporaryDir dir;
    // VELTAR_BIN_DIR must name the directory that holds the manual; otherwise the copy fails and
    // the test stops here. The current directory then becomes one that holds nothing but this
    // copy.
    const QString manual = QDir(qEnvironmentVariable("VELTAR_BIN_DIR")).filePath(QStringLiteral("Guide_en.chm"));
    QVERIFY(QFile::copy(manual, dir.filePath(QStringLiteral("Guide_en.chm"))));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());

    TAboutForm form;
    form.ApplyLanguage(CurrentLanguage);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_F1);

    HelpWindow *help = nullptr;
    // The test is given no pointer to the help window, so it searches the top-level widgets and
    // skips hidden ones.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<HelpWindow *>(widget); window && window->isVisible())
            help = window;
    }
    // Put back before the next checks, since the current directory belongs to the whole process
    // and a failed QVERIFY returns at once.
    QDir::setCurrent(previous);
    QVERIFY(help);
    QCOMPARE(help->windowTitle(), HelpTitle(QStringLiteral("English")));
    delete help;
    QVERIFY(recorder.messages().empty());
}

QTEST_MAIN(tst_About)
#include "tst_about.moc"
