// What each window asks of the window manager's title bar, dialogs that a
// window manager minimises although they have no minimise box (openbox draws
// one on every window), and windows that grow while shown staying on screen.

#include "app/About.h"
#include "console/PrintTest.h"
#include "diagnostics/ADConverter.h"
#include "diagnostics/CheckMark.h"
#include "download/FirmwareUpdate.h"
#include "eeprom/EepromSetForm.h"
#include "eeprom/PasswordGate.h"
#include "ports/PortSetting.h"
#include "status/HardwareStatus.h"
#include "ui/WindowFrame.h"
#include "support/TestSupport.h"
#include "ui/Messages.h"

#include <QApplication>
#include <QCheckBox>
#include <QScreen>
#include <QDialog>
#include <QtTest>

#include <functional>
#include <memory>

using namespace veltar;
using namespace testsupport;

using MakeWindow = std::function<QWidget *()>;
Q_DECLARE_METATYPE(MakeWindow)

class tst_WindowFrame : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_config = std::make_unique<ConfigDir>();
        KeepDialogsWithoutMinimiseBoxShown(*qApp);
    }
    void cleanupTestCase() { m_config.reset(); }

    // Every window is of fixed size, which is what takes the maximise action
    // away under openbox; only the status window minimises (to the tray), and
    // only the Download window has no close box.
    void titleBar_data()
    {
        QTest::addColumn<MakeWindow>("make");
        QTest::addColumn<bool>("minimise");
        QTest::addColumn<bool>("close");
        QTest::newRow("About") << MakeWindow([] { return new TAboutForm; }) << false << true;
        QTest::newRow("console") << MakeWindow([] { return new TPrintTestForm; }) << false << true;
        QTest::newRow("AD converter") << MakeWindow([] { return new TADConverterForm; }) << false << true;
        QTest::newRow("Download") << MakeWindow([] { return new TFirmwareUpdateForm; }) << false << false;
        QTest::newRow("EEPROM KRX-410") << MakeWindow([] { return new TW904IIEepromSetForm; }) << false << true;
        QTest::newRow("EEPROM KRX-415") << MakeWindow([] { return new TP422EepromSetForm; }) << false << true;
        QTest::newRow("Password") << MakeWindow([] { return new TPasswordForm; }) << false << true;
        QTest::newRow("Port Setting") << MakeWindow([] { return new TPortSettingForm; }) << false << true;
        QTest::newRow("Printer Status") << MakeWindow([] { return new THardwareStatusForm; }) << true << true;
    }
    void titleBar()
    {
        QFETCH(MakeWindow, make);
        QFETCH(bool, minimise);
        QFETCH(bool, close);
        std::unique_ptr<QWidget> window(make());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const Qt::WindowFlags flags = window->windowFlags();
        QCOMPARE(window->windowType(), Qt::Dialog);
        QCOMPARE(bool(flags & Qt::WindowMaximizeButtonHint), false);
        QCOMPARE(bool(flags & Qt::WindowMinimizeButtonHint), minimise);
        QCOMPARE(bool(flags & Qt::WindowCloseButtonHint), close);
        QCOMPARE(window->minimumSize(), window->maximumSize());
    }

    void minimisedByTheWindowManager_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("dialog") << int(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) << true;
        QTest::newRow("dialog, default flags") << int(Qt::Dialog) << true;
        QTest::newRow("dialog with a minimise box")
            << int(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint) << false;
        QTest::newRow("window") << int(Qt::Window) << false;
    }
    void minimisedByTheWindowManager()
    {
        QFETCH(int, flags);
        QFETCH(bool, comesBack);
        QWidget window(nullptr, Qt::WindowFlags(flags));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setWindowState(window.windowState() | Qt::WindowMinimized);
        if (comesBack) {
            QTRY_VERIFY(!(window.windowState() & Qt::WindowMinimized));
        } else {
            QVERIFY(handlePostedEvents());
            QVERIFY(window.windowState() & Qt::WindowMinimized);
        }
    }

    // The helper itself: a window pushed past an edge of the free area comes
    // back by the overlap; one larger than the area keeps its left and top
    // edges on the area's.
    void keepWholeOnScreen_data()
    {
        QTest::addColumn<QRect>("placed"); // frame, relative to the free area's top left
        QTest::addColumn<QPoint>("expected");
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        const int w = free.width(), h = free.height();
        QTest::newRow("inside: stays") << QRect(10, 20, 200, 100) << QPoint(10, 20);
        QTest::newRow("past the right edge") << QRect(w - 150, 20, 200, 100) << QPoint(w - 200, 20);
        QTest::newRow("past the bottom edge") << QRect(10, h - 40, 200, 100) << QPoint(10, h - 100);
        QTest::newRow("past both") << QRect(w - 10, h - 10, 200, 100) << QPoint(w - 200, h - 100);
        QTest::newRow("left of the area") << QRect(-30, 20, 200, 100) << QPoint(0, 20);
        QTest::newRow("wider than the area") << QRect(50, 20, w + 100, 100) << QPoint(0, 20);
        QTest::newRow("taller than the area") << QRect(10, 30, 200, h + 50) << QPoint(10, 0);
    }
    void keepWholeOnScreen()
    {
        QFETCH(QRect, placed);
        QFETCH(QPoint, expected);
        const QPoint origin = QGuiApplication::primaryScreen()->availableGeometry().topLeft();
        QDialog window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QMargins frame(window.geometry().left() - window.frameGeometry().left(),
                             window.geometry().top() - window.frameGeometry().top(),
                             window.frameGeometry().right() - window.geometry().right(),
                             window.frameGeometry().bottom() - window.geometry().bottom());
        window.setFixedSize(placed.size().shrunkBy(frame));
        window.move(origin + placed.topLeft());
        QCOMPARE(window.frameGeometry().topLeft(), origin + placed.topLeft());

        KeepWholeOnScreen(&window);
        QCOMPARE(window.frameGeometry().topLeft(), origin + expected);
    }

    // Each window that grows while shown (a chart beside it, a timeline below
    // it) moves back onto the screen when the growth takes it past the edge.
    void growingWindowsStayOnScreen_data()
    {
        QTest::addColumn<MakeWindow>("make");
        QTest::addColumn<QString>("toggle");
        QTest::newRow("AD converter") << MakeWindow([] { return new TADConverterForm; }) << "ADChartToggle";
        QTest::newRow("check mark") << MakeWindow([] { return new TCheckmarkForm; }) << "CheckMarkChartToggle";
        QTest::newRow("printer status") << MakeWindow([] { return new THardwareStatusForm; })
                                        << "StatusTimelineToggle";
    }
    void growingWindowsStayOnScreen()
    {
        QFETCH(MakeWindow, make);
        QFETCH(QString, toggle);
        ConfigDir config; // every toggle starts off
        MessageRecorder messages; // the check mark window finds no port
        std::unique_ptr<QWidget> window(make());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QRect free = window->screen()->availableGeometry();
        // The bottom right corner of the window at the bottom right of the screen.
        window->move(window->pos() + free.bottomRight() - window->frameGeometry().bottomRight());
        const QSize before = window->frameGeometry().size();

        window->findChild<QCheckBox *>(toggle)->click();
        const QRect frame = window->frameGeometry();
        QVERIFY(frame.width() > before.width() || frame.height() > before.height());
        // Whole on the screen, or as far as a window larger than the screen can be.
        QVERIFY2(frame.left() >= free.left() && frame.top() >= free.top(), qPrintable(QDebug::toString(frame)));
        QVERIFY2(frame.right() <= free.right() || frame.left() == free.left(), qPrintable(QDebug::toString(frame)));
        QVERIFY2(frame.bottom() <= free.bottom() || frame.top() == free.top(), qPrintable(QDebug::toString(frame)));
    }

private:
    std::unique_ptr<ConfigDir> m_config;
};

QTEST_MAIN(tst_WindowFrame)
#include "tst_windowframe.moc"
