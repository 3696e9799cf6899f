#include "cli/Session.h"

#include "link/ConfigFile.h"
#include "link/PortDiagnosis.h"
#include "usb/QxUsbInt.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>

namespace veltar::cli {

namespace {

const Waker *g_cancel = nullptr;

void onSignal(int)
{
    if (g_cancel)
        const_cast<Waker *>(g_cancel)->wake();
}

void printTo(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

QString plain(QString text)
{
    // The system's texts break their lines with "\n\r"; a terminal wants "\n".
    return text.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
}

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
    return ReadIniValue(PrinterIniPath(), QStringLiteral("Printer"), QStringLiteral("Language"))
           == QLatin1String("Chinese");
}

void usage(const QString &text)
{
    printTo(stderr, QStringLiteral("veltar: ") + text);
}

} // namespace

QList<QCommandLineOption> Session::commonOptions()
{
    return {
        {PortOpt, QStringLiteral("The printer's port: COM1..COM8, LPT1..LPT4 (through the port map of "
                                 "Printer.ini), usb:0..usb:7, or a serial device path."),
         QStringLiteral("PORT")},
        {BaudOpt, QStringLiteral("Bits per second: 4800, 9600, 19200, 38400 (default), 57600, 115200."),
         QStringLiteral("N"), QStringLiteral("38400")},
        {DataBitsOpt, QStringLiteral("Data bits: 8 (default) or 7."), QStringLiteral("N"), QStringLiteral("8")},
        {StopBitsOpt, QStringLiteral("Stop bits: 1 (default) or 2."), QStringLiteral("N"), QStringLiteral("1")},
        {ParityOpt, QStringLiteral("Parity: None (default), Even or Odd."), QStringLiteral("P"),
         QStringLiteral("None")},
        {FlowOpt, QStringLiteral("Flow control: DTR/DSR (default; the line's CTS/RTS) or XON/XOFF."),
         QStringLiteral("F"), QStringLiteral("DTR/DSR")},
        {ModelOpt, QStringLiteral("Printer model: 410 (KRX-410, default) or 415 (KRX-415)."), QStringLiteral("M"),
         QStringLiteral("410")},
        {LangOpt, QStringLiteral("Language of the texts: English or Chinese (default: that of Printer.ini, "
                                 "else English)."),
         QStringLiteral("L")},
        {JsonOpt, QStringLiteral("Print one JSON object per result (one per line).")},
        {TimeoutOpt, QStringLiteral("Wait at most MS milliseconds for each reply (default: the printer's own "
                                    "time-outs, 3000 ms for most replies)."),
         QStringLiteral("MS")},
    };
}

std::unique_ptr<Session> Session::fromOptions(const QCommandLineParser &parser, bool needsPort)
{
    std::unique_ptr<Session> s(new Session);
    s->m_json = parser.isSet(JsonOpt);

    const QString lang = parser.value(LangOpt);
    if (lang.isEmpty())
        s->m_chinese = iniSaysChinese();
    else if (lang == QLatin1String("Chinese") || lang == QLatin1String("English"))
        s->m_chinese = lang == QLatin1String("Chinese");
    else
        return usage(QStringLiteral("--lang takes English or Chinese, not '%1'").arg(lang)), nullptr;

    if (parser.isSet(TimeoutOpt)) {
        bool ok = false;
        s->m_timeoutMs = parser.value(TimeoutOpt).toInt(&ok);
        if (!ok || s->m_timeoutMs < 0)
            return usage(QStringLiteral("--timeout takes milliseconds, not '%1'").arg(parser.value(TimeoutOpt))),
                   nullptr;
    }

    const QString model = parser.value(ModelOpt);
    if (model != QLatin1String("410") && model != QLatin1String("415"))
        return usage(QStringLiteral("--model takes 410 or 415, not '%1'").arg(model)), nullptr;
    PrinterModel = model == QLatin1String("415") ? 2 : 1;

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
    for (const auto &c : choices) {
        if (!c.allowed.contains(parser.value(c.option)))
            return usage(QStringLiteral("--%1 takes %2, not '%3'")
                             .arg(c.option, c.allowed.join(QStringLiteral(", ")), parser.value(c.option))),
                   nullptr;
    }

    ResetPortConfiguration();
    PrinterModel = model == QLatin1String("415") ? 2 : 1;

    g_cancel = &s->m_cancel;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // A second Ctrl+C ends the program the usual way.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    const QString port = parser.value(PortOpt);
    if (!needsPort && port.isEmpty())
        return s;
    if (port.isEmpty())
        return usage(QStringLiteral("--port is required (COM1, LPT1, usb:0 or /dev/...)")), nullptr;
    if (!selectPort(port, parser))
        return nullptr;
    return s;
}

bool Session::selectPort(const QString &port, const QCommandLineParser &parser)
{
    static const QRegularExpression com(QStringLiteral("^COM[1-8]$"));
    static const QRegularExpression lpt(QStringLiteral("^LPT([1-4])$"));
    static const QRegularExpression usb(QStringLiteral("^usb:([0-7])$"));
    PortKind = PortNone;
    if (com.match(port).hasMatch() || port.startsWith(QLatin1Char('/'))) {
        PortKind = PortCom;
        ComInfor.PortName = port;
        ComInfor.BaudRate = parser.value(BaudOpt).toInt();
        ComInfor.DataBits = parser.value(DataBitsOpt).toInt();
        ComInfor.StopBits = parser.value(StopBitsOpt).toInt();
        ComInfor.Parity = parser.value(ParityOpt);
        ComInfor.FlowControl = parser.value(FlowOpt);
        PortDisplayName = port;
    } else if (const auto m = lpt.match(port); m.hasMatch()) {
        PortKind = PortLpt;
        LPTInfor.PortName = port;
        LPTInfor.PortNumber = m.captured(1).toInt();
        PortDisplayName = port;
    } else if (const auto m = usb.match(port); m.hasMatch()) {
        PortKind = PortUsb;
        USBInfor.DeviceIndex = m.captured(1).toInt();
        USBInfor.DeviceName = QStringLiteral("QXUSB-") + m.captured(1);
        PortDisplayName = USBInfor.DeviceName;
    } else {
        usage(QStringLiteral("--port takes COM1..COM8, LPT1..LPT4, usb:0..usb:7 or a device path, not '%1'").arg(port));
        return false;
    }
    return true;
}

Session::~Session()
{
    closePort();
    if (g_cancel == &m_cancel) {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        g_cancel = nullptr;
    }
}

void Session::message(const BiText &t) const
{
    if (!text(t).isEmpty())
        printTo(stderr, plain(text(t)));
}

int Session::fail(int exit, const BiText &t, const BiText &cause) const
{
    message(t);
    message(cause);
    if (m_json) {
        QJsonObject error{{QStringLiteral("error"), plain(text(t))}, {QStringLiteral("exit"), exit}};
        if (!text(cause).isEmpty())
            error.insert(QStringLiteral("cause"), text(cause));
        printTo(stdout, QString::fromUtf8(QJsonDocument(error).toJson(QJsonDocument::Compact)));
    }
    return exit;
}

void Session::result(const QJsonObject &json, const QStringList &lines) const
{
    if (m_json)
        printTo(stdout, QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
    else if (!lines.isEmpty())
        printTo(stdout, lines.join(QLatin1Char('\n')));
}

int Session::openPort()
{
    if (OpenPrinterPort()) {
        if (kind() == PortUsb && m_timeoutMs >= 0)
            SetUSBTimeouts(USBInfor.Handle, 5, m_timeoutMs);
        return ExitDone;
    }
    return openFailed();
}

int Session::openFailed() const
{
    return fail(ExitPort, OpenFailedText(), DiagnosisText(CurrentPortFacts()));
}

void Session::closePort() { ClosePrinterPort(); }

int Session::handle() const
{
    switch (kind()) {
    case PortCom: return ComInfor.Handle;
    case PortLpt: return LPTInfor.Handle;
    case PortUsb: return USBInfor.Handle;
    default: return -1;
    }
}

int Session::refuseLpt() const
{
    if (kind() != PortLpt)
        return ExitDone;
    return fail(ExitUsage, LptNotSupportedText());
}

int Session::openForReplies()
{
    if (const int refused = refuseLpt())
        return refused;
    return openPort();
}

bool Session::send(const QByteArray &bytes)
{
    return SendToPrinter(kind(), handle(), reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                         static_cast<int>(bytes.size()));
}

int Session::replyTimeout(int systemMs) const { return m_timeoutMs >= 0 ? m_timeoutMs : scaledMs(systemMs); }

bool Session::receive(std::uint8_t *buffer, int count, ReceiveMode mode, int systemMs)
{
    return ReceiveFromPrinter(kind(), handle(), buffer, replyTimeout(systemMs), count, mode, &m_cancel);
}

} // namespace veltar::cli
