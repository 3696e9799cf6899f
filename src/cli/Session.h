#pragma once
// What every command of the tool shares: the common options, the texts in the
// chosen language on standard error, results on standard output (text, or one
// JSON object per result), the port of the --port option through the link,
// and a wake-up that Ctrl+C and SIGTERM trigger.

#include "cli/Command.h"
#include "link/Clock.h"
#include "link/PrinterLink.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace veltar::cli {

class Session {
public:
    // The common options every command takes.
    static QList<QCommandLineOption> commonOptions();
    // Reads the common options and configures the link's port (PortKind and
    // its record, PrinterModel); --port is required when needsPort. Null
    // after a usage error, which is printed.
    static std::unique_ptr<Session> fromOptions(const QCommandLineParser &parser, bool needsPort);
    // Makes `port` (a --port value) the link's port, with the line settings of
    // the parser's common options. False after a usage error, which is printed.
    // Commands that take several ports call it for each in turn.
    static bool selectPort(const QString &port, const QCommandLineParser &parser);

    ~Session();

    bool chinese() const { return m_chinese; }
    bool json() const { return m_json; }
    const QString &text(const BiText &t) const { return m_chinese ? t.cn : t.en; }

    // A message on standard error in the chosen language ("\n\r" becomes a line break).
    void message(const BiText &text) const;
    // Prints the failure (and its cause below it) and returns exit. With --json
    // a JSON object {"error", "cause", "exit"} goes to standard output too.
    int fail(int exit, const BiText &text, const BiText &cause = {}) const;
    // A result: one JSON line with --json, else the text lines (none: nothing printed).
    void result(const QJsonObject &json, const QStringList &lines) const;

    // ---- the port ----
    // Opens the configured port. ExitDone, or ExitPort after printing the
    // open-failure text with the diagnosis of the cause.
    int openPort();
    // The open-failure text and the diagnosis of the cause; ExitPort.
    int openFailed() const;
    void closePort();
    // Whether --port named a port (commands that can do without one).
    bool hasPort() const { return kind() != PortNone; }
    int kind() const { return PortKind.load(); }
    int handle() const;
    // The command needs replies: LPT is refused as the windows refuse it.
    int refuseLpt() const;
    // refuseLpt(), then openPort().
    int openForReplies();
    bool send(const QByteArray &bytes);
    // ReceiveFromPrinter with the session's time-out (--timeout, else systemMs).
    bool receive(std::uint8_t *buffer, int count, ReceiveMode mode, int systemMs);
    int replyTimeout(int systemMs) const;

    // Woken by SIGINT and SIGTERM: waits end at once, loops stop.
    const Waker &cancel() const { return m_cancel; }
    bool cancelled() const { return m_cancel.woken(); }
    // Sleeps ms unless cancelled; false when cancelled.
    bool pause(int ms) const { return m_cancel.sleepFor(ms); }

private:
    Session() = default;

    bool m_chinese = false;
    bool m_json = false;
    int m_timeoutMs = -1;
    Waker m_cancel;
};

} // namespace veltar::cli
