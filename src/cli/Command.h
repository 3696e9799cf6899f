#pragma once
// One command of the command-line tool: its name, one line for the command
// list, its own options and arguments, and its body. Every command also takes
// the common options (port, line settings, model, language, JSON, time-out).
//
// Exit status of the tool:
//   0 done; 1 the printer did not answer or refused; 2 usage;
//   3 a file could not be read or written; 4 the port could not be opened.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace veltar::cli {

enum Exit { ExitDone = 0, ExitPrinter = 1, ExitUsage = 2, ExitFile = 3, ExitPort = 4 };

class Session;

class Command {
public:
    virtual ~Command() = default;

    QString name;        // "status"
    QString synopsis;    // "[--watch]": what follows the name in the usage line
    QString description; // one line for `veltar --help`
    QString details;     // a paragraph for `veltar CMD --help` (may be empty)
    bool takesPort = true;       // the common option --port applies
    bool needsPort = true;       // ... and is required
    bool takesArguments = false; // positional arguments (HEX..., FILE)
    QList<QCommandLineOption> options;

    // Parses arguments (without the program and command names), prints the
    // help or a usage error, and runs execute(). Returns the exit status.
    int run(const QStringList &arguments);
    QString helpText() const;

protected:
    // The body: the port is configured (not open) when needsPort.
    virtual int execute(Session &session, const QCommandLineParser &parser) = 0;
};

// Every command, in the order `veltar --help` lists them.
std::vector<std::unique_ptr<Command>> AllCommands();
// Text of `veltar --help`.
QString MainHelpText();

} // namespace veltar::cli
