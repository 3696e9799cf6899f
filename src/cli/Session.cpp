/*
 * Carries what a command needs around its own work: it turns the parsed options into the link's
 * global port configuration, reports results and failures as text or JSON, and turns signals into
 * exit statuses. fromOptions comes first; it fills the session, resets and writes the global port
 * records and installs the signal handler. The port methods then watch one shared waker, m_cancel,
 * so a signal reaches whatever wait is running. fail and result note when JSON has gone out, and
 * finish reads that note, so it belongs at the end of the command. The destructor closes the port
 * and takes the handler down.
 */
#include "cli/Session.h"

#include "ports/PortDiagnosis.h"
#include "storage/ConfigFile.h"
#include "usb/QxUsbInt.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace veltar::cli {

namespace {

// What the signal handler reaches: the session's waker, the first signal,
// and one more thing to cancel (an EEPROM exchange with its own waker).
std::atomic<Waker *> g_cancel{nullptr};
// Zero means no signal so far. The first number stays until the next fromOptions clears it, and
// interruptedExit builds the exit status from it.
std::atomic<int> g_signal{0};
std::atomic<void (*)(void *)> g_hookFn{nullptr};
std::atomic<void *> g_hookTarget{nullptr};

// SIGPIPE is in the list because its default action ends the process at once; when caught, a write
// to a closed pipe merely fails and the command can still release its port.
constexpr int CaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Only async-signal-safe work: atomics and the wakers' eventfd writes.
void onSignal(int number)
{
    int none = 0;
    // The exchange succeeds only while the value is 0, so SIGINT followed by SIGTERM keeps SIGINT
    // and exits with 130. The number is stored before the waker fires, so that a woken wait
    // already finds it.
    g_signal.compare_exchange_strong(none, number);
    if (Waker *w = g_cancel.load())
        w->wake();
    // install() stores the target before the function, so a function seen here already has its
    // target. Both are tested because the hook may be cleared between the two loads.
    void (*fn)(void *) = g_hookFn.load();
    void *target = g_hookTarget.load();
    if (fn && target)
        fn(target);
}

void printTo(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    // Flushing after each text lets a reader on a pipe get it at once and keeps it from being lost
    // if the process ends abruptly.
    std::fflush(stream);
}

QString plain(QString text)
{
    // The system's texts break their lines with "\n\r" (or "\r\n"); a terminal wants "\n".
    return text.replace(QStringLiteral("\n\r"), QStringLiteral("\n")).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// These names are shared by commonOptions, which declares the options, and by fromOptions and
// selectPort, which look their values up.
const QString PortOpt = QStringLiteral("port");
const QString BaudOpt = QStringLiteral("baud");
const QString DataBitsOpt = QStringLiteral("data-bits");
const QString StopBitsOpt = QStringLiteral("stop-bits");
const QString ParityOpt = QStringLiteral("parity");
const QString FlowOpt = QStringLiteral("flow");
const QString ModelOpt = QStringLiteral("model");
const QString LangOpt = QStringLiteral("lang");
const QString JsonOpt = QStringLiteral("json");
const QString TimeoutOpt = QStringLiteral("timeout");

// The language of Printer.ini when it names one the tool speaks.
bool iniSaysChinese()
{
    // Only "Chinese", in any case, selects Chinese; every other value counts as English.
    return ReadLayeredIniValue(PrinterIniPath(), QStringLiteral("Printer"), QStringLiteral("Language"))
               .compare(QLatin1String("Chinese"), Qt::CaseInsensitive)
        == 0;
}

// The entry of `allowed` that value names without regard to case.
std::optional<QString> choose(const QStringList &allowed, const QString &value)
{
    // The list's own spelling is returned, not the typed one: "--parity even" becomes "Even", so
    // later code can compare or store it exactly.
    for (const QString &a : allowed) {
        if (a.compare(value, Qt::CaseInsensitive) == 0)
            return a;
    }
    return std::nullopt;
}

} // namespace

void PrintJson(const QJsonObject &object)
{
    // The compact form has no line breaks, so each object takes one line and a reader can split
    // the output by lines.
    printTo(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

QJsonObject JsonHeader(const QString &command, const QString &port)
{
    return {{QStringLiteral("schema"), 1},
            {QStringLiteral("command"), command},
            {QStringLiteral("port"), port.isEmpty() ? QJsonValue() : QJsonValue(port)},
            {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
}

// The text goes to standard error even with --json; the object is added on standard output.
// `typed` replaces the command name in the object only: an empty command with typed "foo" prints
// "veltar: " without a prefix and suggests "veltar --help", while the JSON says "foo".
int UsageError(const QString &command, const QString &text, bool json, const QString &typed)
{
    const QString what = command.isEmpty() ? QString() : command + QStringLiteral(": ");
    const QString help = command.isEmpty() ? QStringLiteral("veltar --help") : QStringLiteral("veltar help ") + command;
    // One arg() call with three texts replaces the markers in a single pass, so a "%1" that the
    // user typed inside `text` is not expanded again.
    printTo(stderr, QStringLiteral("veltar: %1%2\nTry '%3'.").arg(what, text, help));
    if (json) {
        QJsonObject o = JsonHeader(typed.isEmpty() ? command : typed, {});
        o.insert(QStringLiteral("error"), QStringLiteral("usage"));
        o.insert(QStringLiteral("message"), text);
        o.insert(QStringLiteral("exit"), ExitUsage);
        PrintJson(o);
    }
    return ExitUsage;
}

QList<QCommandLineOption> Session::commonOptions(int options)
{
    QList<QCommandLineOption> list;
    // The defaults declared here come back from parser.value() when the option was not typed, so
    // selectPort can check every line setting without asking isSet(). The port has no default: an
    // empty value means none was given.
    if (options & TakesPort) {
        list << QCommandLineOption({QStringLiteral("p"), PortOpt},
                                   QStringLiteral("The printer's port: COM1..COM8, LPT1..LPT4 (through the port map "
                                                  "of Printer.ini), usb:0..usb:7, or a serial device path."),
                                   QStringLiteral("PORT"))
             << QCommandLineOption({QStringLiteral("b"), BaudOpt},
                                   QStringLiteral("Bits per second: 4800, 9600, 19200, 38400 (default), 57600, "
                                                  "115200."),
                                   QStringLiteral("N"), QStringLiteral("38400"))
             << QCommandLineOption(DataBitsOpt, QStringLiteral("Data bits: 8 (default) or 7."), QStringLiteral("N"),
                                   QStringLiteral("8"))
             << QCommandLineOption(StopBitsOpt, QStringLiteral("Stop bits: 1 (default) or 2."), QStringLiteral("N"),
                                   QStringLiteral("1"))
             << QCommandLineOption(ParityOpt, QStringLiteral("Parity: None (default), Even or Odd."),
                                   QStringLiteral("P"), QStringLiteral("None"))
             << QCommandLineOption(FlowOpt,
                                   QStringLiteral("Flow control: DTR/DSR (default; the line's CTS/RTS) or "
                                                  "XON/XOFF."),
                                   QStringLiteral("F"), QStringLiteral("DTR/DSR"));
    }
    if (options & TakesModel)
        list << QCommandLineOption(ModelOpt, QStringLiteral("Printer model: 410 (KRX-410, default) or 415 (KRX-415)."),
                                   QStringLiteral("M"), QStringLiteral("410"));
    // There is no default value on purpose: an empty one sends fromOptions to Printer.ini.
    list << QCommandLineOption(LangOpt,
                               QStringLiteral("Language of the texts: English or Chinese (default: that of "
                                              "Printer.ini, else English)."),
                               QStringLiteral("L"));
    list << QCommandLineOption({QStringLiteral("j"), JsonOpt},
                               QStringLiteral("Print one JSON object per result (schema 1, docs/cli-json.md)."));
    if (options & TakesTimeout)
        list << QCommandLineOption({QStringLiteral("t"), TimeoutOpt},
                                   QStringLiteral("Wait at most MS milliseconds for each reply of the printer "
                                                  "(default: the printer's own time-outs, 3000 or 5000 ms)."),
                                   QStringLiteral("MS"));
    return list;
}

std::unique_ptr<Session> Session::fromOptions(const Command &command, const QCommandLineParser &parser)
{
    // The constructor is private, which std::make_unique cannot reach.
    std::unique_ptr<Session> s(new Session);
    s->m_command = command.name;
    // Set before the first possible usage error, because the lambda below reads it to decide
    // whether to print JSON too.
    s->m_json = parser.isSet(JsonOpt);
    auto usage = [&](const QString &text) {
        UsageError(command.name, text, s->m_json);
        return nullptr;
    };

    const QString lang = parser.value(LangOpt);
    if (lang.isEmpty()) {
        s->m_chinese = iniSaysChinese();
    } else if (const auto chosen = choose({QStringLiteral("English"), QStringLiteral("Chinese")}, lang)) {
        s->m_chinese = *chosen == QLatin1String("Chinese");
    } else {
        return usage(QStringLiteral("--lang takes English or Chinese, not '%1'").arg(lang));
    }

    // The bit is tested first because commonOptions declares --timeout only for commands that have
    // it. For the others m_timeoutMs stays -1 and each wait keeps its own time.
    if ((command.common & TakesTimeout) && parser.isSet(TimeoutOpt)) {
        bool ok = false;
        s->m_timeoutMs = parser.value(TimeoutOpt).toInt(&ok);
        // 0 would give up on every reply before the printer could answer it.
        if (!ok || s->m_timeoutMs <= 0)
            return usage(QStringLiteral("--timeout takes milliseconds, 1 or more, not '%1'").arg(parser.value(TimeoutOpt)));
    }

    // The port configuration is global and outlives a session, so it is reset before the model and
    // the port are written into it below.
    ResetPortConfiguration();
    if (command.common & TakesModel) {
        const QString model = parser.value(ModelOpt);
        if (model != QLatin1String("410") && model != QLatin1String("415"))
            return usage(QStringLiteral("--model takes 410 or 415, not '%1'").arg(model));
        // The link and the settings tables number the models: 410 is 1 and 415 is 2.
        PrinterModel = model == QLatin1String("415") ? 2 : 1;
    }

    // Signals before the port: from here on every wait can be interrupted.
    g_signal = 0;
    // The waker is published before the handlers are installed, so the first signal caught already
    // finds it.
    g_cancel = &s->m_cancel;
    struct sigaction action {};
    action.sa_handler = onSignal;
    // No further signals are blocked while the handler runs, so another caught one may interrupt
    // it; the atomics allow for that.
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a read of the terminal returns at once
    for (int number : CaughtSignals)
        ::sigaction(number, &action, nullptr);

    if (!(command.common & TakesPort))
        return s;

    const QString port = parser.value(PortOpt);
    if (port.isEmpty()) {
        // A command that can do without a port gets a session with none selected and has to ask
        // hasPort() itself before it talks to a printer, as settings does after its import branch.
        if (!command.needsPort)
            return s;
        // Returning null destroys the session, and its destructor puts the default signal handling
        // back.
        return usage(QStringLiteral("--port is required (COM1, LPT1, usb:0 or /dev/...)"));
    }
    if (!s->selectPort(port, parser))
        return nullptr;
    return s;
}

bool Session::selectPort(const QString &port, const QCommandLineParser &parser)
{
    auto usage = [&](const QString &text) {
        UsageError(m_command, text, m_json);
        return false;
    };
    // Serial line settings, as the port dialog offers them.
    const struct {
        const QString &option;
        QStringList allowed;
    } choices[] = {
        {BaudOpt, {"4800", "9600", "19200", "38400", "57600", "115200"}},
        {DataBitsOpt, {"8", "7"}},
        {StopBitsOpt, {"1", "2"}},
        {ParityOpt, {"None", "Even", "Odd"}},
        {FlowOpt, {"DTR/DSR", "XON/XOFF"}},
    };
    QMap<QString, QString> line;
    // The line settings are checked for every kind of port, so "--port usb:0 --baud 1234" is
    // refused although USB does not use the rate. The global records are written only after all
    // checks, so a refusal leaves the previous selection as it was.
    for (const auto &c : choices) {
        const auto chosen = choose(c.allowed, parser.value(c.option));
        if (!chosen)
            return usage(QStringLiteral("--%1 takes %2, not '%3'")
                             .arg(c.option, c.allowed.join(QStringLiteral(", ")), parser.value(c.option)));
        line.insert(c.option, *chosen);
    }

    // Static, so that the patterns are compiled once though commands with several ports call this
    // repeatedly. The anchors refuse longer names such as COM10.
    static const QRegularExpression com(QStringLiteral("^COM[1-8]$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression lpt(QStringLiteral("^LPT([1-4])$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression usb(QStringLiteral("^usb:([0-7])$"), QRegularExpression::CaseInsensitiveOption);
    if (com.match(port).hasMatch() || port.startsWith(QLatin1Char('/'))) {
        // Device paths are case-sensitive and stay as typed, while "com1" becomes "COM1". Whether
        // a path can be opened shows only in openPort.
        m_port = port.startsWith(QLatin1Char('/')) ? port : port.toUpper();
        // PortKind decides which record handle() reads, so it has to change together with the
        // record filled here.
        PortKind = PortCom;
        ComInfor.PortName = m_port;
        ComInfor.BaudRate = line.value(BaudOpt).toInt();
        ComInfor.DataBits = line.value(DataBitsOpt).toInt();
        ComInfor.StopBits = line.value(StopBitsOpt).toInt();
        ComInfor.Parity = line.value(ParityOpt);
        ComInfor.FlowControl = line.value(FlowOpt);
        PortDisplayName = m_port;
    } else if (const auto m = lpt.match(port); m.hasMatch()) {
        m_port = port.toUpper();
        PortKind = PortLpt;
        LPTInfor.PortName = m_port;
        LPTInfor.PortNumber = m.captured(1).toInt();
        PortDisplayName = m_port;
    } else if (const auto m = usb.match(port); m.hasMatch()) {
        // The name is rebuilt from the captured digit, which settles its case: "USB:3" gives the
        // port "usb:3", index 3 and device name "QXUSB-3".
        m_port = QStringLiteral("usb:") + m.captured(1);
        PortKind = PortUsb;
        USBInfor.DeviceIndex = m.captured(1).toInt();
        USBInfor.DeviceName = QStringLiteral("QXUSB-") + m.captured(1);
        PortDisplayName = USBInfor.DeviceName;
    } else {
        return usage(
            QStringLiteral("--port takes COM1..COM8, LPT1..LPT4, usb:0..usb:7 or a device path, not '%1'").arg(port));
    }
    return true;
}

void Session::namePorts(const QStringList &ports)
{
    m_portNames = ports;
    // With several ports m_port is empty, so "port" is null in the JSON and fail() falls back to
    // the command's name in its message.
    m_port = ports.size() == 1 ? ports.first() : QString();
}

QJsonObject Session::header() const
{
    QJsonObject o = JsonHeader(m_command, m_port);
    if (!m_portNames.isEmpty())
        o.insert(QStringLiteral("port_names"), QJsonArray::fromStringList(m_portNames));
    return o;
}

Session::~Session()
{
    // The port is closed while the handlers are still in place, so a signal during closing cannot
    // end the process halfway.
    closePort();
    // Only the registered session takes the handlers down; if a newer one has replaced the
    // pointer, they belong to that one. m_cancel is still alive here, since members are destroyed
    // after this body.
    if (g_cancel.load() == &m_cancel) {
        for (int number : CaughtSignals)
            ::signal(number, SIG_DFL);
        g_cancel = nullptr;
    }
}

void Session::install(void (*fn)(void *), void *target)
{
    // The handler reads the function first: set it last, clear it first.
    if (fn) {
        g_hookTarget = target;
        // The hook is stored before g_signal is tested, while the handler stores the signal before
        // it reads the hook, so no signal slips between them. Both sides may call fn for the same
        // signal, so the target's cancel() must bear being called twice.
        g_hookFn = fn;
        if (g_signal.load() != 0) // a signal that came before
            fn(target);
    } else {
        // There is room for one hook only: a new one replaces the old, and clearing does not bring
        // an earlier one back.
        g_hookFn = nullptr;
        g_hookTarget = nullptr;
    }
}

int Session::interruptedExit() const
{
    const int number = g_signal.load();
    // SIGINT stands in when no signal is recorded, so the result is 128 + 2 = 130 and not a bare
    // 128.
    return 128 + (number ? number : SIGINT);
}

void Session::message(const BiText &t) const
{
    // An empty text prints nothing, which lets fail() pass on a cause that was left out.
    if (!text(t).isEmpty())
        printTo(stderr, plain(text(t)));
}

int Session::fail(int exit, const char *id, const BiText &t, const BiText &cause, const QString &what,
                  const QJsonObject &extra)
{
    // A signal makes waits end early, and what looks like a printer or port failure is then only
    // its consequence. Staying silent here leaves the one report to finish().
    if (cancelled())
        return interruptedExit();
    const QString where = !what.isEmpty() ? what : !m_port.isEmpty() ? m_port : m_command;
    printTo(stderr, QStringLiteral("veltar: %1: %2").arg(where, plain(text(t))));
    message(cause);
    if (m_json) {
        QJsonObject o = header();
        // The extra fields go in before the fixed ones, so on equal names "error", "message",
        // "cause" and "exit" win.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            o.insert(it.key(), it.value());
        o.insert(QStringLiteral("error"), QLatin1String(id));
        o.insert(QStringLiteral("message"), plain(text(t)));
        if (!text(cause).isEmpty())
            o.insert(QStringLiteral("cause"), plain(text(cause)));
        o.insert(QStringLiteral("exit"), exit);
        PrintJson(o);
        m_printedJson = true;
    }
    return exit;
}

void Session::result(const QJsonObject &json, const QStringList &lines)
{
    // With --json the text lines are ignored. A field of `json` that has a header field's name
    // replaces it.
    if (m_json) {
        QJsonObject o = header();
        for (auto it = json.begin(); it != json.end(); ++it)
            o.insert(it.key(), it.value());
        PrintJson(o);
        m_printedJson = true;
    } else if (!lines.isEmpty()) {
        printTo(stdout, lines.join(QLatin1Char('\n')));
    }
}

int Session::finish(int exit)
{
    if (!cancelled())
        return exit;
    const int code = interruptedExit();
    // Taken back from the status and not from g_signal, so the SIGINT fallback is covered: 130 -
    // 128 = 2, which sigabbrev_np turns into "INT".
    const int number = code - 128;
    BiText text{QStringLiteral("interrupted by SIG%1").arg(QString::fromLatin1(sigabbrev_np(number))),
                QStringLiteral("被信号 SIG%1 中断").arg(QString::fromLatin1(sigabbrev_np(number)))};
    if (!m_doneBeforeSignal.en.isEmpty()) {
        text.en += QStringLiteral("; ") + m_doneBeforeSignal.en;
        text.cn += QStringLiteral("；") + m_doneBeforeSignal.cn;
    }
    if (number != SIGPIPE) // nobody reads any more
        printTo(stderr, QStringLiteral("veltar: %1: %2").arg(m_command, this->text(text)));
    // When a result or failure object is already out, the interruption shows only on standard
    // error and in the exit status, so no second object contradicts the first.
    if (m_json && !m_printedJson && number != SIGPIPE) {
        QJsonObject o = header();
        o.insert(QStringLiteral("error"), QStringLiteral("interrupted"));
        o.insert(QStringLiteral("message"), this->text(text));
        o.insert(QStringLiteral("exit"), code);
        PrintJson(o);
    }
    return code;
}

int Session::interruptedAfter(const BiText &done)
{
    // Nothing is printed here; finish() appends this text to its message. The save command uses it
    // when the settings reached the printer before the signal was noticed.
    m_doneBeforeSignal = done;
    return interruptedExit();
}

int Session::requireRegularFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    const QString what = QStringLiteral("cannot open '%1'").arg(path);
    // stat follows links and does not open the file, so a FIFO without a writer cannot block here.
    // access runs only if stat succeeded, so errno belongs to the call that failed and is read
    // before anything else can change it.
    if (::stat(native.constData(), &st) != 0 || ::access(native.constData(), R_OK) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        return fail(ExitFile, "file", {reason, reason}, {}, what);
    }
    if (!S_ISREG(st.st_mode))
        return fail(ExitFile, "file",
                    {QStringLiteral("not a regular file (a pipe or device cannot be read in advance; save it "
                                    "to a file first)"),
                     QStringLiteral("不是普通文件（管道或设备无法预先读取；请先保存为文件）")},
                    {}, what);
    return ExitDone;
}

namespace {

// The process is a veltar exporter or metrics run, whose readings hold a port
// only for a moment.
bool heldForAReading(qint64 pid)
{
    if (pid <= 0)
        return false;
    // If the process has ended or cannot be inspected, the answer is false and the port is
    // reported busy without waiting.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    // The kernel ends each argument with a zero byte: "/usr/bin/veltar\0exporter\0" splits into
    // the path, "exporter" and an empty last item. The first 4096 bytes are enough, as only the
    // first two arguments count.
    const QList<QByteArray> argv = cmdline.read(4096).split('\0');
    return argv.size() >= 2 && argv[0].endsWith("veltar") && (argv[1] == "exporter" || argv[1] == "metrics");
}

} // namespace

int Session::openPort()
{
    // A port that a monitoring reading holds (veltar exporter or metrics: tens
    // of milliseconds) is waited for briefly before it counts as busy, so that
    // a scrape at the wrong moment does not fail a technician's command. Any
    // other holder (a window, a download) is reported busy at once.
    constexpr int BusyWaitMs = 1000, BusyRetryMs = 50;
    // On an unscaled clock, 1000 ms with a pause of 50 ms allows about 20 attempts.
    const std::int64_t deadline = deadlineAfterMs(scaledMs(BusyWaitMs));
    for (;;) {
        if (cancelled())
            return interruptedExit();
        if (OpenPrinterPort()) {
            // The time-outs are set on the handle, which exists only after opening; without
            // --timeout they are left alone.
            if (kind() == PortUsb && m_timeoutMs >= 0)
                SetUSBTimeouts(USBInfor.Handle, 5, m_timeoutMs);
            return ExitDone;
        }
        // Tested after the attempt, so the port is tried at least once however short the wait is.
        if (tickMs() >= deadline)
            return openFailed();
        // The facts are read anew in every round, because another process may have taken the port
        // meanwhile; if that is not a short reading, waiting ends at once.
        if (const PortFacts facts = CurrentPortFacts();
            facts.problem != PortProblem::Busy || !heldForAReading(facts.holderPid))
            return openFailed();
        if (!pause(BusyRetryMs))
            return interruptedExit();
    }
}

int Session::openFailed()
{
    return fail(ExitPort, "port", OpenFailedText(), DiagnosisText(CurrentPortFacts()));
}

// The destructor calls this too, so it also runs for a port that was closed earlier or never
// opened.
void Session::closePort() { ClosePrinterPort(); }

int Session::handle() const
{
    // Follows the current global selection, so a command with several ports must finish with one
    // before it selects the next.
    switch (kind()) {
    case PortCom: return ComInfor.Handle;
    case PortLpt: return LPTInfor.Handle;
    case PortUsb: return USBInfor.Handle;
    default: return -1;
    }
}

int Session::refuseLpt()
{
    if (kind() != PortLpt)
        return ExitDone;
    return fail(ExitUsage, "usage", LptNotSupportedText());
}

int Session::openForReplies()
{
    // ExitDone has to be zero for this test: a non-zero status means the refusal has already been
    // printed.
    if (const int refused = refuseLpt())
        return refused;
    return openPort();
}

bool Session::send(const QByteArray &bytes)
{
    // The waker is passed down so that a signal can break off the transfer. Callers may go
    // straight to fail() on false, since it checks for a signal first.
    return SendToPrinter(kind(), handle(), reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                         static_cast<int>(bytes.size()), &m_cancel);
}

// --timeout is taken as typed, while the system's time goes through the time scale: "--timeout
// 200" gives 200 whatever systemMs is.
int Session::replyTimeout(int systemMs) const { return m_timeoutMs >= 0 ? m_timeoutMs : scaledMs(systemMs); }

bool Session::receive(std::uint8_t *buffer, int count, ReceiveMode mode, int systemMs)
{
    return ReceiveFromPrinter(kind(), handle(), buffer, replyTimeout(systemMs), count, mode, &m_cancel);
}

} // namespace veltar::cli
