#pragma once
// What the fleet commands (exporter, metrics) share: a target for each of
// their --port options, and their --ad option.

#include "fleet/PortReading.h"

#include <QCommandLineParser>
#include <QString>
#include <vector>

namespace veltar::cli {

class Session;

// A target for every --port of the parser, in order, with the common line
// options. False after a usage error of `command` (printed): a bad name, a
// parallel port, which brings no replies, or a printer named twice (COM1 and
// com1, or COM1 and the device it maps to).
bool TargetsFromOptions(const QString &command, Session &session, const QCommandLineParser &parser,
                        std::vector<fleet::PortTarget> &targets);

// --ad, which sets ReadOptions::sensors in the exporter and the textfile writer
// (the nine AD converter readings).
inline const QString AdOption = QStringLiteral("ad");

} // namespace veltar::cli
