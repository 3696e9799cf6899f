// What each window asks of the window manager's title bar, and dialogs that a
// window manager minimises although they have no minimise box (openbox draws
// one on every window).

#include "app/About.h"
#include "console/PrintTest.h"
#include "diagnostics/ADConverter.h"
#include "download/FirmwareUpdate.h"
#include "eeprom/EepromSetForm.h"
#include "eeprom/PasswordGate.h"
#include "ports/PortSetting.h"
#include "status/HardwareStatus.h"
#include "ui/WindowFrame.h"
#include "support/TestSupport.h"

#include <QApplication>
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

private:
    std::unique_ptr<ConfigDir> m_config;
};

QTEST_MAIN(tst_WindowFrame)
#include "tst_windowframe.moc"
