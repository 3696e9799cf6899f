#pragma once
// What the tests of the command-line tool share: the tool run as a process
// (its exit status, standard output and standard error), the virtual
// printer's received bytes, and settings files made of records.

#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace clitest {

struct Run {
    int exit = -1; // -2: ended by a signal; -1: did not end in time (killed)
    QByteArray out;
    QString err;
};

inline QString toolPath()
{
    return QDir(qEnvironmentVariable("VELTAR_BIN_DIR")).filePath(QStringLiteral("veltar"));
}

inline Run finished(QProcess &p, int timeoutMs = 30000)
{
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2, p.readAllStandardOutput(),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

inline Run runTool(const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess p;
    p.start(toolPath(), arguments);
    return finished(p, timeoutMs);
}

inline QByteArray received(sim::VirtualPrinter &printer, sim::Line line)
{
    const std::vector<std::uint8_t> bytes = printer.received(line);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

inline QJsonObject firstJson(const QByteArray &out)
{
    return QJsonDocument::fromJson(out.split('\n').first()).object();
}

// A settings record as the protocol writes it: 1B 73, the write key, the
// value low byte first, the parameter number.
inline QByteArray record(int number, int value)
{
    return testsupport::bytes({0x1B, 0x73, 0x5A, 0xA5, 0x3C, 0xC3, value & 0xFF, value >> 8, number});
}

// A KRX-410 settings file: records, then the model signature.
inline QByteArray pesFile(const QList<QPair<int, int>> &records)
{
    QByteArray file;
    for (const auto &[number, value] : records)
        file += record(number, value);
    return file + QByteArray("QD-W904II");
}

// Every parameter of a KRX-410 file, in the export order the window uses.
inline const QList<QPair<int, int>> GoodRecords = {
    {22, 2},  {65, 0},   {23, 8},  {25, 1},  {27, 0},   {6, 90},   {2, 120}, {18, 1},  {67, 0},  {84, 1},
    {48, 1},  {20, 0},   {89, 1},  {43, 100}, {62, 1},  {96, 0},   {60, 30}, {120, 300}, {82, 50},
};

} // namespace clitest
