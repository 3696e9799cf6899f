// The virtual printer's download store: which bursts of bytes it keeps, and
// its control command.

#include "sim/ControlCommand.h"
#include "sim/DownloadStore.h"
#include "sim/VirtualPrinter.h"

#include <QCryptographicHash>
#include <QtTest>

using sim::DownloadStore;

// Feeds timed chunks of bytes to a download store and checks which it still holds, then checks the
// text replies of the control command. Qt Test pairs bursts_data() with bursts() by name and runs
// the latter once per row, each time on a new store, so no row depends on another.
class tst_DownloadStore : public QObject {
    Q_OBJECT

private slots:
    void bursts_data();
    void bursts();
    void controlCommand();
};

void tst_DownloadStore::bursts_data()
{
    // Chunks as "<ms> <d|c> <text>": arrival time, data or commands only, bytes.
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("kept");

    QTest::newRow("nothing yet") << QStringList{} << "";
    // The last gap is 2900 - 10 = 2890 ms, measured from the previous chunk, so the transfer goes
    // on.
    QTest::newRow("one transfer in pieces") << QStringList{"0 d abc", "10 d def", "2900 d g"} << "abcdefg";
    QTest::newRow("commands inside a transfer stay")
        << QStringList{"0 d ab", "5 c \n", "6 d cd"} << "ab\ncd";
    QTest::newRow("a quiet gap begins a new one") << QStringList{"0 d old", "3000 d new"} << "new";
    // Late commands neither replace the kept bytes nor join them.
    QTest::newRow("commands alone keep the last transfer")
        << QStringList{"0 d file", "5000 c \n", "9000 c q"} << "file";
    // The newline at 5000 has to be held back until the data at 5100 shows which transfer it
    // belongs to.
    QTest::newRow("commands just before a transfer belong to it")
        << QStringList{"0 d file", "5000 c \n", "5100 d new"} << "\nnew";
}

void tst_DownloadStore::bursts()
{
    QFETCH(QStringList, chunks);
    QFETCH(QString, kept);

    DownloadStore store;
    for (const QString &chunk : chunks) {
        // Only the first space is searched for, so the text may contain spaces: in "10 d def" it
        // is at 2, the letter at 3, the text from 5.
        const qsizetype first = chunk.indexOf(QLatin1Char(' '));
        const std::int64_t ms = chunk.left(first).toLongLong();
        const bool data = chunk.mid(first + 1, 1) == QLatin1String("d");
        const QByteArray bytes = chunk.mid(first + 3).toLatin1();
        store.add(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()), data, ms);
    }
    const auto &b = store.bytes();
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())), kept.toLatin1());
    QCOMPARE(QByteArray::fromStdString(store.sha256()),
             QCryptographicHash::hash(kept.toLatin1(), QCryptographicHash::Sha256).toHex());
}

void tst_DownloadStore::controlCommand()
{
    sim::VirtualPrinter printer;
    const std::string empty = "download 0 bytes sha256 "
                              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QCOMPARE(sim::applyControlCommand(printer, "download").text, empty);
    QCOMPARE(sim::applyControlCommand(printer, "download clear").text, empty);
    // An unknown argument is reported through ok.
    QVERIFY(!sim::applyControlCommand(printer, "download now").ok);
}

QTEST_GUILESS_MAIN(tst_DownloadStore)
#include "tst_downloadstore.moc"
