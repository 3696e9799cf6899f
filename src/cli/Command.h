#pragma once
// One command of the command-line tool: its name, one line for the command
// list, its own options and arguments, and its body. Every command also takes
// --lang and --json, and those of the other common options that apply to it
// (port and line settings, model, time-out).
//
// Exit status of the tool:
//   0 done; 1 the printer did not answer or refused; 2 usage;
//   3 a file could not be read or written; 4 the port could not be opened;
//   128 + the signal when interrupted (130 Ctrl+C, 143 SIGTERM, 129 SIGHUP).

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace veltar::cli {

enum Exit { ExitDone = 0, ExitPrinter = 1, ExitUsage = 2, ExitFile = 3, ExitPort = 4 };

// Common options beside --lang and --json.
enum CommonOption {
    TakesPort = 1,    // --port/-p and the serial line settings (--baud/-b, --data-bits, ...)
    TakesModel = 2,   // --model
    TakesTimeout = 4, // --timeout/-t
};

// A usage error of `command` (empty: of the tool): "veltar: <command>: <text>"
// and where to look on standard error, the JSON error object on standard
// output when json, whose "command" is `typed` when given (a name that is no
// command). Returns ExitUsage.
int UsageError(const QString &command, const QString &text, bool json, const QString &typed = {});

class Session;

class Command {
public:
    virtual ~Command() = default;

    QString name;        // "status"
    QString synopsis;    // "[--watch]": what follows the name in the usage line
    QString description; // one line for `veltar --help`
    QString details;     // a paragraph for `veltar CMD --help` (may be empty)
    int common = TakesPort | TakesTimeout; // CommonOption bits
    bool needsPort = true;       // --port is required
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

// The range of VELTAR_TEST_TIME_SCALE that the tool takes.
inline constexpr double MinTimeScale = 0.01;
inline constexpr double MaxTimeScale = 10;

// Whether the arguments ask for JSON (--json, -j, or -j among bundled short
// options), for usage errors found before they are parsed.
bool WantsJson(const QStringList &arguments);

// Every command, in the order `veltar --help` lists them.
std::vector<std::unique_ptr<Command>> AllCommands();
// Text of `veltar --help`.
QString MainHelpText();

} // namespace veltar::cli
