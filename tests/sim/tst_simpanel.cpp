// The virtual printer's panel with its paper view: a receipt printed on the
// serial line appears there, Take receipt is offered only while the presenter
// holds one and takes it, zoom scales the paper, and every new control has a
// name on the accessibility bus.

#include "sim/EscPosInterpreter.h"
#include "sim/SimPanel.h"
#include "sim/VirtualPrinter.h"

#include "support/TestSupport.h"

#include <QtTest>
#include <QtWidgets>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

class tst_SimPanel : public QObject {
    Q_OBJECT

private slots:
    void paperView();
};

void tst_SimPanel::paperView()
{
    testsupport::SimPrinter sim;
    sim::VirtualPrinter &printer = sim.printer();
    printer.setParameter(60, 30); // the receipt waits long enough for the test to take it
    sim::SimPanel panel(printer, sim.serialPath().toStdString(), {}, {}, "127.0.0.1:9100");
    panel.show();
    auto *take = panel.findChild<QPushButton *>(QStringLiteral("btnTakeReceipt"));
    auto *zoom = panel.findChild<QComboBox *>(QStringLiteral("cboZoom"));
    auto *strip = panel.findChild<QWidget *>(QStringLiteral("ReceiptStrip"));
    auto *scroll = panel.findChild<QScrollArea *>(QStringLiteral("scrPaper"));
    QVERIFY(take && zoom && strip && scroll);
    QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("lblTcpAddress"))->text(), QStringLiteral("127.0.0.1:9100"));
    QVERIFY(!take->isEnabled());
    QCOMPARE(strip->accessibleDescription(), QStringLiteral("No receipt yet"));
    for (QWidget *w : {static_cast<QWidget *>(zoom), static_cast<QWidget *>(scroll), strip})
        QVERIFY(!w->accessibleName().isEmpty());

    const int fd = ::open(qPrintable(sim.serialPath()), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    const QByteArray receipt("\x1b@Paper view\n\x1dV\x00", 16);
    QCOMPARE(::write(fd, receipt.constData(), std::size_t(receipt.size())), ssize_t(receipt.size()));
    ::close(fd);

    QTRY_COMPARE_WITH_TIMEOUT(strip->accessibleDescription(), QStringLiteral("#1  COM  16 bytes · cut · presented"), 5000);
    // The paper at 50 %: 640 dots wide, with a margin around it.
    QCOMPARE(strip->width(), 320 + 32);
    zoom->setCurrentIndex(zoom->findData(100));
    QCOMPARE(strip->width(), 640 + 32);
    QTRY_VERIFY_WITH_TIMEOUT(take->isEnabled(), 5000);
    take->click();
    QCOMPARE(printer.lastReceipt()->fate, std::string("taken"));
    QTRY_VERIFY(!take->isEnabled());
    QTRY_COMPARE(strip->accessibleDescription(), QStringLiteral("#1  COM  16 bytes · cut · taken"));
    QTRY_VERIFY(panel.findChild<QLabel *>(QStringLiteral("lblPaperLeft"))->text().contains(QStringLiteral("Idle")));
}

QTEST_MAIN(tst_SimPanel)
#include "tst_simpanel.moc"
