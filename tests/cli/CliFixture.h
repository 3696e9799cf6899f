#pragma once
// What the tests of the command-line tool share: the tool run as a process,
// the documented JSON schema (docs/cli-json.md) written out once, settings
// files, and a fixture for each test function: a virtual printer on COM1 and
// usb:0, a Printer.ini, a folder of prepared files ($DIR) and a lock folder.
// The tests run the tool on the test time scale (VELTAR_TEST_TIME_SCALE).
// The table of every command under the faults that apply to it is split by
// command among the test programs; each fills its rows and runs them here.

#include "support/TestSupport.h"

#include <QDir>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace clitest {

constexpr const char *TimeScale = "0.2"; // 3000 ms replies -> 600 ms, 5000 ms waits -> 1 s

struct Run {
    int exit = -1;
    QByteArray out;
    QString err;
};

QString toolPath();
// Waits for the tool to end; exit -1 (and the tool killed) after timeoutMs,
// -2 when it did not end normally.
Run finished(QProcess &p, int timeoutMs = 30000);
Run runTool(const QStringList &arguments, int timeoutMs = 30000);
// Bytes the virtual printer received on a line.
QByteArray received(sim::VirtualPrinter &printer, sim::Line line);
// The first line of standard output as a JSON object.
QJsonObject firstJson(const QByteArray &out);

// A settings record as the protocol writes it: 1B 73, the write key, the
// value low byte first, the parameter number.
QByteArray record(int number, int value);
// A KRX-410 settings file: records, then the model signature.
QByteArray pesFile(const QList<QPair<int, int>> &records);
// Every parameter of a KRX-410 file, in the export order the window uses.
extern const QList<QPair<int, int>> GoodRecords;

// The problems of one object of the tool (empty: it follows schema 1).
QStringList SchemaProblems(const QJsonObject &o);
// Whether `actual` holds every key of `expected` with the same value.
bool holds(const QJsonObject &actual, const QJsonObject &expected, QString *diff);

// What a row of the command table prepares.
enum Setup {
    Plain = 0,
    Silent = 1 << 0,
    Short = 1 << 1,
    Garbled = 1 << 2,
    BusyLock = 1 << 3,    // a lock file of a live process (PID 1)
    StaleLock = 1 << 4,   // a lock file of a process that is gone
    Chinese = 1 << 5,     // Printer.ini Language=Chinese
    CommaLocale = 1 << 6, // LC_ALL=de_DE.UTF-8
    NoFileSpace = 1 << 7, // writes beyond 0 bytes fail (a full disk)
    PaperEnd = 1 << 8,    // status 04 00 05 00
    MarkedPaper = 1 << 9,
    NothingSent = 1 << 10, // check: the printer received nothing
    OldFileKept = 1 << 11, // check: $DIR/old.pes is as it was
    // On the real time scale the printer's own reply time (3000 or 5000 ms)
    // would apply: --timeout ends the command well before it.
    TimeoutHonoured = 1 << 12,
    AutoFeedError = 1 << 13, // status 00 00 17 00: a red working state, no fault bit
};

class CliFixture {
protected:
    std::unique_ptr<testsupport::ConfigDir> m_config;
    std::unique_ptr<testsupport::SimPrinter> m_sim;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return QDir(m_dir->path()).filePath(name); }
    void write(const QString &name, const QByteArray &bytes);
    // The lock file of the virtual printer's serial line in the lock folder.
    QString lockPath() const;
    // The arguments with $DIR made the folder of prepared files.
    QStringList expand(QStringList arguments) const;

    // initTestCase, init and cleanup of every program.
    static void setTimeScale();
    void setUp();
    void tearDown();

    // The command table: its columns (in commands_data), then one row run
    // and checked (in commands).
    static void addCommandColumns();
    void runCommand();
    // A signal while the tool waits on the printer: the columns (in
    // signalsEndTheCommand_data), then one row (in signalsEndTheCommand).
    static void addSignalColumns();
    void runSignal();
};

} // namespace clitest
