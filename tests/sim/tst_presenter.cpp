// The presenter's cycle step by step on a made-up clock: the working state
// (status byte 3) at each moment and what became of each receipt.

#include "sim/Presenter.h"

#include <QtTest>

using sim::Presenter;

namespace {

struct Step {
    std::int64_t at;     // ms
    char action;         // 'p' print data, 'c' cut, 't' take, '-' look only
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

class tst_Presenter : public QObject {
    Q_OBJECT

private slots:
    void cycle_data();
    void cycle();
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
    // A cut at 1000 of a receipt whose printing ends at 1200: cutting 1200-1700,
    // presenting 1700-2200, waiting 2200-12200.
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
            p.printing(s.at);
            break;
        case 'c':
            // 200 ms of printing are still to come when the cut arrives.
            p.cut(s.at, s.at + 200, ++receipts, settings);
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

QTEST_GUILESS_MAIN(tst_Presenter)
#include "tst_presenter.moc"
