// The presenter's cycle step by step on a made-up clock: the working state
// (status byte 3) at each moment and what became of each receipt; then the
// whole virtual printer on its serial line, read as the status window reads it.

#include "sim/EscPosInterpreter.h"
#include "sim/Presenter.h"
#include "sim/VirtualPrinter.h"
#include "status/StatusDecoding.h"

#include "support/TestSupport.h"

#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using sim::Presenter;

namespace {

struct Step {
    std::int64_t at;     // ms
    char action;         // 'p' print data (1200 ms of printing), 'c' cut, 't' take, '-' look only
    int state;           // expected working state after the action
    QString fates;       // fates decided at this step, "1:taken 2:retracted"
    bool taken = false;  // for 't': whether there was a receipt to take
};

QString fatesText(const std::vector<Presenter::Fate> &fates)
{
    QStringList out;
    for (const auto &f : fates)
        out << QStringLiteral("%1:%2").arg(f.receipt).arg(QString::fromStdString(f.fate));
    return out.join(QLatin1Char(' '));
}

} // namespace

Q_DECLARE_METATYPE(Presenter::Settings)
Q_DECLARE_METATYPE(QList<Step>)

// The host's end of the serial line, asking for the status as the status window does.
class StatusLine {
public:
    explicit StatusLine(const QString &path) : m_fd(::open(qPrintable(path), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_fd, TCSANOW, &t);
    }
    ~StatusLine() { ::close(m_fd); }
    bool isOpen() const { return m_fd >= 0; }

    bool send(const QByteArray &bytes) { return ::write(m_fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size(); }

    // The four status bytes, or nullopt when they do not come within 1 s.
    std::optional<veltar::StatusBytes> status()
    {
        if (!send(QByteArray(reinterpret_cast<const char *>(veltar::StatusQuery.data()), 3)))
            return std::nullopt;
        veltar::StatusBytes s{};
        std::size_t got = 0;
        while (got < s.size()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return std::nullopt;
            const ssize_t n = ::read(m_fd, s.data() + got, s.size() - got);
            if (n <= 0)
                return std::nullopt;
            got += std::size_t(n);
        }
        return s;
    }

private:
    int m_fd;
};

// The caption of the state lamp the status window lights for these bytes.
QString stateCaption(const veltar::StatusBytes &s)
{
    for (const auto &lamp : veltar::StateLamps)
        if (lamp.greenCode == veltar::StateCode(s) || lamp.redCode == veltar::StateCode(s))
            return QString::fromUtf8(lamp.english);
    return QStringLiteral("code %1").arg(veltar::StateCode(s), 2, 16, QLatin1Char('0'));
}

class tst_Presenter : public QObject {
    Q_OBJECT

private slots:
    void cycle_data();
    void cycle();
    void statusWindowSees_data();
    void statusWindowSees();
    void feedAloneLeavesThePrinterIdle();
};

void tst_Presenter::cycle_data()
{
    QTest::addColumn<Presenter::Settings>("settings");
    QTest::addColumn<QList<Step>>("steps");
    const Presenter::Settings retract{true, 0, 10};
    const Presenter::Settings eject{true, 1, 10};
    const Presenter::Settings hold{true, 2, 10};
    const Presenter::Settings command{true, 4, 10};
    const Presenter::Settings off{false, 0, 10};
    // Data printing until 1200, the cut at 1000: cutting 1200-1700, presenting
    // 1700-2200, waiting 2200-12200.
    QTest::newRow("taken in time") << retract << QList<Step>{
        {0, 'p', 0x01, {}}, {1000, 'c', 0x01, {}}, {1200, '-', 0x02, {}}, {1700, '-', 0x03, {}},
        {2200, '-', 0x04, {}}, {5000, 't', 0x00, "1:taken", true}, {20000, '-', 0x00, {}}};
    QTest::newRow("taken while presented") << eject << QList<Step>{
        {0, 'p', 0x01, {}}, {1000, 'c', 0x01, {}}, {1800, 't', 0x00, "1:taken", true}};
    QTest::newRow("not taken, retract mode") << retract << QList<Step>{
        {0, 'p', 0x01, {}}, {1000, 'c', 0x01, {}}, {12199, '-', 0x04, {}}, {12200, '-', 0x05, {}},
        {13199, '-', 0x05, {}}, {13200, '-', 0x00, "1:retracted"}, {13300, 't', 0x00, {}, false}};
    QTest::newRow("not taken, eject mode") << eject << QList<Step>{
        {0, 'p', 0x01, {}}, {1000, 'c', 0x01, {}}, {12200, '-', 0x06, {}}, {12700, '-', 0x00, "1:ejected"}};
    QTest::newRow("looked at only after the end") << retract << QList<Step>{
        {0, 'p', 0x01, {}}, {1000, 'c', 0x01, {}}, {60000, '-', 0x00, "1:retracted"}};
    QTest::newRow("hold mode waits for the customer") << hold << QList<Step>{
        {0, 'p', 0x01, {}}, {1000, 'c', 0x01, {}}, {600000, '-', 0x04, {}}, {600001, 't', 0x00, "1:taken", true}};
    QTest::newRow("command control holds too") << command << QList<Step>{
        {0, 'p', 0x01, {}}, {1000, 'c', 0x01, {}}, {600000, '-', 0x04, {}}};
    QTest::newRow("presenter disabled: dropped after the cut") << off << QList<Step>{
        {0, 'p', 0x01, {}}, {1000, 'c', 0x01, {}}, {1300, '-', 0x02, {}}, {1700, '-', 0x00, "1:dropped"},
        {1800, 't', 0x00, {}, false}};
    QTest::newRow("next receipt clears out the held one") << retract << QList<Step>{
        {0, 'p', 0x01, {}}, {1000, 'c', 0x01, {}}, {3000, 'p', 0x04, {}}, {4000, 'c', 0x01, "1:retracted"},
        {4200, '-', 0x02, {}}, {5200, '-', 0x04, {}}, {5300, 't', 0x00, "2:taken", true}};
    QTest::newRow("nothing to take") << retract << QList<Step>{{0, 't', 0x00, {}, false}};
    QTest::newRow("printed, not cut: idle when the head is done") << retract << QList<Step>{
        {0, 'p', 0x01, {}}, {1199, '-', 0x01, {}}, {1200, '-', 0x00, {}}, {1300, 't', 0x00, {}, false}};
    QTest::newRow("more data keeps it printing") << retract << QList<Step>{
        {0, 'p', 0x01, {}}, {1000, 'p', 0x01, {}}, {2399, '-', 0x01, {}}, {2400, '-', 0x00, {}}};
}

void tst_Presenter::cycle()
{
    QFETCH(Presenter::Settings, settings);
    QFETCH(QList<Step>, steps);
    Presenter p;
    std::uint64_t receipts = 0;
    for (const Step &s : steps) {
        switch (s.action) {
        case 'p':
            p.printing(s.at, 1200);
            break;
        case 'c':
            p.cut(s.at, ++receipts, settings);
            break;
        case 't':
            QCOMPARE(p.take(s.at), s.taken);
            break;
        default:
            break;
        }
        QCOMPARE(int(p.state(s.at)), s.state);
        QCOMPARE(fatesText(p.takeFates(s.at)), s.fates);
    }
}

void tst_Presenter::statusWindowSees_data()
{
    QTest::addColumn<int>("mode");         // parameter 96
    QTest::addColumn<double>("paperMm");    // paper left on the roll, negative: endless
    QTest::addColumn<bool>("take");         // the customer takes the receipt when it waits
    QTest::addColumn<QStringList>("states"); // lamps lit one after the other, from the cut on
    QTest::addColumn<QString>("fate");
    QTest::addColumn<int>("byte1");         // status byte 1 at the end
    const QString cutting = QStringLiteral("Printer Cutting");
    const QString present = QStringLiteral("Presenter Paper Present");
    const QString wait = QStringLiteral("Presenter Wait Status");
    const QString idle = QStringLiteral("Printer Idle");
    QTest::newRow("taken in time") << 0 << -1.0 << true << QStringList{cutting, present, wait, idle} << "taken" << 0x00;
    QTest::newRow("not taken, retracted") << 0 << -1.0 << false
                                          << QStringList{cutting, present, wait, QStringLiteral("Presenter Paper Retract"), idle}
                                          << "retracted" << 0x00;
    QTest::newRow("not taken, ejected") << 1 << -1.0 << false
                                        << QStringList{cutting, present, wait, QStringLiteral("Presenter Paper Eject"), idle}
                                        << "ejected" << 0x00;
    // 20 mm of paper for a receipt of about 60 mm: paper end, nothing cut or presented.
    QTest::newRow("paper end mid-receipt") << 0 << 20.0 << false << QStringList{idle} << QString() << 0x04;
}

void tst_Presenter::statusWindowSees()
{
    QFETCH(int, mode);
    QFETCH(double, paperMm);
    QFETCH(bool, take);
    QFETCH(QStringList, states);
    QFETCH(QString, fate);
    QFETCH(int, byte1);
    testsupport::SimPrinter sim;
    sim::VirtualPrinter &printer = sim.printer();
    printer.setReplyDelayMs(0);
    printer.setParameter(96, std::uint16_t(mode));
    printer.setParameter(60, 1); // wait 1 s for the customer
    printer.setPaperLeftMm(paperMm);
    StatusLine line(sim.serialPath());
    QVERIFY(line.isOpen());
    QByteArray receipt("\x1b@");
    for (int i = 0; i < 15; ++i)
        receipt += "Line " + QByteArray::number(i) + "\n";
    QVERIFY(line.send(receipt + QByteArray("\x1dV\x00", 3)));
    QVERIFY(printer.waitForReceipt(1, 5000));

    // Polls as the status window does (more often), noting each new lamp.
    QStringList seen;
    veltar::StatusBytes last{};
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 6000) {
        const auto s = line.status();
        QVERIFY2(s, "no status reply");
        last = *s;
        const QString caption = stateCaption(*s);
        if (caption != QLatin1String("Printer Printing") && (seen.isEmpty() || seen.last() != caption))
            seen << caption;
        if (take && caption == QLatin1String("Presenter Wait Status"))
            QVERIFY(printer.takeReceipt());
        if (caption == QLatin1String("Printer Idle") && (printer.lastReceipt()->fate != "presented"))
            break;
        QTest::qWait(20);
    }
    QCOMPARE(seen, states);
    QCOMPARE(QString::fromStdString(printer.lastReceipt()->fate), fate);
    QCOMPARE(int(last[0]), byte1);
    if (paperMm >= 0) {
        QCOMPARE(printer.lastReceipt()->end, sim::Receipt::End::PaperEnd);
        QCOMPARE(printer.paperLeftMm(), 0.0);
    }
}

void tst_Presenter::feedAloneLeavesThePrinterIdle()
{
    // The utility's link test byte (a line feed) feeds paper but never leaves
    // the printer "printing": idle again once the feed is done.
    testsupport::SimPrinter sim;
    sim.printer().setReplyDelayMs(0);
    StatusLine line(sim.serialPath());
    QVERIFY(line.send(QByteArray("\n")));
    QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, 1, 2000));
    QTRY_COMPARE_WITH_TIMEOUT(veltar::StateCode(line.status().value_or(veltar::StatusBytes{0, 0, 0xFF, 0})), 0x00, 1000);
    QCOMPARE(sim.printer().lastReceiptNumber(), std::uint64_t(0));
}

QTEST_GUILESS_MAIN(tst_Presenter)
#include "tst_presenter.moc"
