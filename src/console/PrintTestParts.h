#pragma once
// Inside the console window (PrintTest.cpp, PrintTestReception.cpp,
// PrintTestRecord.cpp): what its window, reception and record share.

#include <QString>

namespace veltar::printtest {

// Display's caption while the receive thread runs.
inline const char *const StopCaption[] = {"S&top", "停止(&T)"};

// Where Printer.ini remembers the session log's file.
inline const QString ViewSection = QStringLiteral("View");
inline const QString LogFileKey = QStringLiteral("ConsoleSessionLogFile");

} // namespace veltar::printtest
