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
// options. False after a usage error (printed): a bad name, or a parallel
// port, which brings no replies.
bool TargetsFromOptions(Session &session, const QCommandLineParser &parser, std::vector<fleet::PortTarget> &targets);

// --ad, which sets ReadOptions::sensors in the exporter and the textfile writer
// (the nine AD converter readings).
inline const QString AdOption = QStringLiteral("ad");

} // namespace veltar::cli
