#pragma once
// What every command of the tool shares: the common options, messages on
// standard error ("veltar: <what>: <reason>" in the chosen language),
// results on standard output (text, or one JSON object of schema 1 per
// result, docs/cli-json.md), the port of the --port option through the link,
// and the signals: SIGINT, SIGTERM, SIGHUP and SIGPIPE wake every wait of the
// command, which then ends, releases the port and exits 128 + the signal.

#include "cli/Command.h"
#include "clock/Clock.h"
#include "link/PrinterLink.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace veltar::cli {

// How long a command waits for a reply the printer owes, unless --timeout says.
constexpr int DefaultReplyTimeoutMs = 3000;

// Prints one JSON object as a line on standard output.
void PrintJson(const QJsonObject &object);
// The fields every JSON object of the tool starts with: "schema", "command",
// "port" (null without one) and "time" (UTC, ISO 8601 with milliseconds).
QJsonObject JsonHeader(const QString &command, const QString &port);

class Session {
public:
    // The common options, those that `options` (Command::CommonOption bits) names.
    static QList<QCommandLineOption> commonOptions(int options);
    // Reads the common options and configures the link's port (PortKind and
    // its record, PrinterModel); --port is required when the command needs
    // one. Null after a usage error, which is printed.
    static std::unique_ptr<Session> fromOptions(const Command &command, const QCommandLineParser &parser);
    // Makes `port` (a --port value) the link's port, with the line settings of
    // the parser's common options. False after a usage error, which is
    // printed. Commands that take several ports call it for each in turn.
    bool selectPort(const QString &port, const QCommandLineParser &parser);
    // A command of several ports (metrics): every JSON object names them all
    // in "port_names", and "port" is the one port, or null for several.
    void namePorts(const QStringList &ports);

    ~Session();

    bool chinese() const { return m_chinese; }
    bool json() const { return m_json; }
    const QString &text(const BiText &t) const { return m_chinese ? t.cn : t.en; }
    // The port as given (upper-case COM/LPT names, "usb:N", a device path); empty without one.
    const QString &portName() const { return m_port; }

    // A note on standard error in the chosen language ("\n\r" becomes a line break).
    void message(const BiText &text) const;
    // A failure: "veltar: <what>: <text>" and its cause on standard error,
    // with --json one object {..., "error": id, "message", "cause", "exit"}
    // on standard output, with the fields of `extra` (what was got before the
    // failure). `what` defaults to the port. Returns exit; after a signal it
    // prints nothing and returns interruptedExit() instead.
    int fail(int exit, const char *id, const BiText &text, const BiText &cause = {}, const QString &what = {},
             const QJsonObject &extra = {});
    // A result: the JSON object (after the header) with --json, else the text
    // lines (none: nothing printed).
    void result(const QJsonObject &json, const QStringList &lines);

    // ExitDone when path is a regular file this user may read; else
    // "veltar: cannot open 'path': <the system's reason>" (or "not a regular
    // file": a pipe or device whose reading could block or never end) and ExitFile.
    int requireRegularFile(const QString &path);

    // ---- the port ----
    // Opens the configured port. ExitDone, or ExitPort after printing the
    // open-failure text with the diagnosis of the cause.
    int openPort();
    // The open-failure text and the diagnosis of the cause; ExitPort.
    int openFailed();
    void closePort();
    // Whether --port named a port (commands that can do without one).
    bool hasPort() const { return kind() != PortNone; }
    int kind() const { return PortKind.load(); }
    int handle() const;
    // The command needs replies: LPT is refused as the windows refuse it.
    int refuseLpt();
    // refuseLpt(), then openPort().
    int openForReplies();
    bool send(const QByteArray &bytes);
    // ReceiveFromPrinter with the session's time-out (--timeout, else systemMs
    // on the time scale); woken by the signals.
    bool receive(std::uint8_t *buffer, int count, ReceiveMode mode, int systemMs);
    int replyTimeout(int systemMs) const;
    // --timeout in milliseconds, or -1 (the library functions' "their own").
    int timeoutMs() const { return m_timeoutMs; }

    // ---- signals ----
    const Waker &cancel() const { return m_cancel; }
    bool cancelled() const { return m_cancel.woken(); }
    // Sleeps ms unless a signal came; false when one did.
    bool pause(int ms) const { return m_cancel.sleepFor(ms); }
    // 128 + the signal (130 SIGINT, 143 SIGTERM, 129 SIGHUP, 141 SIGPIPE).
    int interruptedExit() const;
    // While it lives, a signal also calls target.cancel() (which must be
    // safe in a signal handler, as EepromExchange::cancel is).
    template <class T>
    class CancelHook {
    public:
        explicit CancelHook(T &target) { install(&call, &target); }
        ~CancelHook() { install(nullptr, nullptr); }
        CancelHook(const CancelHook &) = delete;
        CancelHook &operator=(const CancelHook &) = delete;

    private:
        static void call(void *target) { static_cast<T *>(target)->cancel(); }
    };
    // The exit status of the command: exit, or interruptedExit() (with its
    // message, unless something was printed for the signal already) after a signal.
    int finish(int exit);
    // After a signal: what had been done before it stopped the command
    // (added to the interruption's message); interruptedExit().
    int interruptedAfter(const BiText &done);

private:
    Session() = default;
    // JsonHeader of the command and its port (or ports).
    QJsonObject header() const;
    static void install(void (*fn)(void *), void *target);

    QString m_command;
    QString m_port;
    QStringList m_portNames; // namePorts()
    bool m_chinese = false;
    bool m_json = false;
    bool m_printedJson = false;
    int m_timeoutMs = -1;
    BiText m_doneBeforeSignal;
    Waker m_cancel;
};

} // namespace veltar::cli
