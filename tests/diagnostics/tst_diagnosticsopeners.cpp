// The main window's menu items and toolbar button open the three diagnostics
// windows, with the captions of the language, against the virtual printer.

#include "app/MainForm.h"
#include "link/PrinterLink.h"
#include "support/TestSupport.h"
#include "ui/Messages.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace veltar;

// Drives the real main window through one menu action or toolbar button per data row and checks
// which modal window appears and under which caption. The click runs the modal window before it
// returns, so a timer callback armed beforehand copies the window's name and title into locals and
// closes it; the compares run only afterwards. Each row also expects no message and a serial
// handle of -1 at the end.
class TestDiagnosticsOpeners : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setTimeScale(0.1); }
    void cleanupTestCase() { setTimeScale(1.0); }
    void opens_data();
    void opens();
};

void TestDiagnosticsOpeners::opens_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("title");
    QTest::newRow("AD converter") << "English" << "ADConverterMenu" << "ADConverterForm" << "Analog / Digital Converter";
    QTest::newRow("printer information") << "Chinese" << "PrinterInformationMenu" << "PrinterInformationForm"
                                         << "打印机信息";
    QTest::newRow("check mark button") << "English" << "SpeedButton_CheckMark" << "CheckmarkForm" << "Check Mark";
    QTest::newRow("check mark item") << "Chinese" << "CheckMarkMenu" << "CheckmarkForm" << "黑标校验";
}

void TestDiagnosticsOpeners::opens()
{
    QFETCH(QString, language);
    QFETCH(QString, control);
    QFETCH(QString, window);
    QFETCH(QString, title);

    testsupport::ConfigDir config(language);
    testsupport::SimPrinter sim;
    MessageRecorder messages;
    TMainForm form;
    PortKind = PortCom;

    QString shownWindow;
    QString shownTitle;
    // Looks at the modal window once it runs, then closes it.
    std::function<void()> look = [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            // No modal window is up yet, so the callback arms itself again and keeps polling every
            // 50 ms.
            QTimer::singleShot(50, look);
            return;
        }
        shownWindow = modal->objectName();
        shownTitle = modal->windowTitle();
        modal->close();
    };
    // Has to be armed before the click: control comes back from click() or trigger() only once the
    // modal window is closed, and this callback closes it.
    QTimer::singleShot(50, look);
    if (auto *button = form.findChild<QToolButton *>(control))
        button->click();
    else
        form.findChild<QAction *>(control)->trigger();

    QCOMPARE(shownWindow, window);
    QCOMPARE(shownTitle, title);
    QVERIFY(messages.messages().empty());
    QCOMPARE(ComInfor.Handle, -1);
}

QTEST_MAIN(TestDiagnosticsOpeners)
#include "tst_diagnosticsopeners.moc"
