// veltar send: bytes to the printer as the console sends them, typed as
// hexadecimal bytes or as text, and optionally its reply in hex (and text).

#include "cli/Commands.h"
#include "cli/Session.h"
#include "console/ConsoleNotices.h"
#include "console/ConsoleViews.h"
#include "usb/QxUsbInt.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <cstdio>

namespace veltar::cli {

namespace {

constexpr int ReplyTimeoutMs = 3000;

// \r, \n, \t, \\ and \xHH in a --text argument (a shell cannot easily pass
// control characters); anything else stands for itself.
QString unescape(const QString &text, bool *ok)
{
    QString out;
    *ok = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar next = text[++i];
        // Carriage return and line feed as single bytes: the text view would
        // otherwise make a line break of each.
        if (next == QLatin1Char('r'))
            out += QChar(0xF700 + 0x0D);
        else if (next == QLatin1Char('n'))
            out += QChar(0xF700 + 0x0A);
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else if (next == QLatin1Char('x')) {
            bool hex = false;
            const int value = text.mid(i + 1, 2).toInt(&hex, 16);
            if (!hex || text.mid(i + 1, 2).size() != 2) {
                *ok = false;
                return {};
            }
            out += QChar(0xF700 + value); // the text view's stand-in for a raw byte
            i += 2;
        } else {
            out += QLatin1Char('\\');
            out += next;
        }
    }
    return out;
}

} // namespace

class Send final : public Command {
public:
    Send()
    {
        name = QStringLiteral("send");
        synopsis = QStringLiteral("HEX... | --text TEXT");
        description = QStringLiteral("Send bytes to the printer, typed in hexadecimal or as text");
        details = QStringLiteral(
            "HEX... are bytes as the console's hex view takes them: pairs of hexadecimal\n"
            "digits, separated by spaces or not (1D 49 44 or 1D4944). --text sends text in\n"
            "the console's code page (Windows-1252; GB18030 with --lang Chinese); in it \\r,\n"
            "\\n, \\t, \\\\ and \\xHH stand for carriage return, line feed, tab, a backslash\n"
            "and the byte HH. Without --read or --read-all nothing is read.");
        takesArguments = true;
        options = {
            {QStringLiteral("text"), QStringLiteral("Send TEXT instead of hexadecimal bytes."), QStringLiteral("TEXT")},
            {QStringLiteral("read"), QStringLiteral("Wait for exactly N reply bytes and print them."), QStringLiteral("N")},
            {QStringLiteral("read-all"),
             QStringLiteral("Print whatever the printer sends within MS milliseconds."), QStringLiteral("MS")},
            {QStringLiteral("text-out"), QStringLiteral("Print the reply as text too.")},
        };
    }

protected:
    int execute(Session &session, const QCommandLineParser &parser) override
    {
        const CodePage page = CodePageForLanguage(session.chinese() ? QStringLiteral("Chinese") : QStringLiteral("English"));
        QByteArray bytes;
        const QStringList hex = parser.positionalArguments();
        if (parser.isSet(QStringLiteral("text")) == !hex.isEmpty())
            return usage(QStringLiteral("give the bytes either as HEX... or with --text"));
        if (!hex.isEmpty()) {
            const QString typed = hex.join(QLatin1Char(' '));
            if (!IsHexViewText(typed))
                return usage(QStringLiteral("'%1' is not hexadecimal bytes").arg(typed));
            bytes = ParseHex(typed);
        } else {
            bool ok = false;
            const QString text = unescape(parser.value(QStringLiteral("text")), &ok);
            if (!ok)
                return usage(QStringLiteral("\\x in --text takes two hexadecimal digits"));
            bytes = TextViewBytes(text, page);
        }
        if (bytes.isEmpty())
            return usage(QStringLiteral("nothing to send"));

        int readCount = 0, readAllMs = -1;
        if (parser.isSet(QStringLiteral("read")) && parser.isSet(QStringLiteral("read-all")))
            return usage(QStringLiteral("--read and --read-all exclude each other"));
        if (parser.isSet(QStringLiteral("read"))) {
            bool ok = false;
            readCount = parser.value(QStringLiteral("read")).toInt(&ok);
            if (!ok || readCount < 1 || readCount > 65536)
                return usage(QStringLiteral("--read takes a count from 1 to 65536"));
        }
        if (parser.isSet(QStringLiteral("read-all"))) {
            bool ok = false;
            readAllMs = parser.value(QStringLiteral("read-all")).toInt(&ok);
            if (!ok || readAllMs < 0)
                return usage(QStringLiteral("--read-all takes milliseconds"));
        }
        const bool reads = readCount > 0 || readAllMs >= 0;
        if (reads) {
            if (const int refused = session.refuseLpt())
                return refused;
        }
        if (const int opened = session.openPort())
            return opened;
        if (!session.send(bytes))
            return session.fail(ExitPrinter, WriteFailedText());

        QJsonObject json{{QStringLiteral("sent"), HexView(bytes, HexSpacing::BetweenBytes)}};
        QStringList lines;
        if (reads) {
            QByteArray reply;
            if (readCount > 0) {
                reply.resize(readCount);
                if (!session.receive(reinterpret_cast<std::uint8_t *>(reply.data()), readCount,
                                     ReceiveMode::ExactCount, ReplyTimeoutMs))
                    return session.fail(ExitPrinter, ReceiveFailedText());
            } else {
                reply = readFor(session, readAllMs);
            }
            const QString hexReply = HexView(reply, HexSpacing::BetweenBytes);
            json.insert(QStringLiteral("received"), hexReply);
            lines << hexReply;
            if (parser.isSet(QStringLiteral("text-out"))) {
                const QString text = TextView(reply, page);
                json.insert(QStringLiteral("text"), text);
                lines << text;
            }
        }
        if (session.json() || !lines.isEmpty())
            session.result(json, lines);
        return ExitDone;
    }

private:
    static int usage(const QString &text)
    {
        std::fprintf(stderr, "veltar send: %s\nTry 'veltar send --help'.\n", qPrintable(text));
        return ExitUsage;
    }

    // Everything that arrives within ms (or until Ctrl+C).
    static QByteArray readFor(Session &session, int ms)
    {
        QByteArray all;
        const std::int64_t deadline = tickMs() + ms;
        if (session.kind() == PortUsb) {
            // One read after another, each waiting at most what is left.
            QByteArray buffer(4096, '\0');
            for (std::int64_t left = ms; left > 0 && !session.cancelled(); left = deadline - tickMs()) {
                SetUSBTimeouts(session.handle(), 5, static_cast<int>(left));
                const int n = uRead(session.handle(), 1, reinterpret_cast<unsigned char *>(buffer.data()),
                                    static_cast<int>(buffer.size()));
                if (n < 0)
                    break;
                all.append(buffer.constData(), n);
            }
            return all;
        }
        // Serial: what is queued, in short slices until the time is up.
        for (;;) {
            const int waiting = ComBytesWaiting(session.handle());
            if (waiting > 0) {
                QByteArray chunk(waiting, '\0');
                if (ReadComBytes(session.handle(), reinterpret_cast<std::uint8_t *>(chunk.data()), waiting))
                    all.append(chunk);
            }
            const std::int64_t left = deadline - tickMs();
            if (waiting < 0 || left <= 0 || !session.pause(static_cast<int>(std::min<std::int64_t>(left, 10))))
                break;
        }
        return all;
    }
};

std::unique_ptr<Command> MakeSend() { return std::make_unique<Send>(); }

} // namespace veltar::cli
