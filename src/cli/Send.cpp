// veltar send: bytes to the printer as the console sends them, typed as
// hexadecimal bytes or as text, and optionally its reply in hex (and text).

#include "cli/Commands.h"
#include "cli/Session.h"
#include "console/ConsoleNotices.h"
#include "console/ConsoleViews.h"
#include "usb/QxUsbInt.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <climits>
#include <cstdio>
#include <limits>

namespace veltar::cli {

namespace {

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
        const bool json = session.json();
        QByteArray bytes;
        const QStringList hex = parser.positionalArguments();
        if (parser.isSet(QStringLiteral("text")) == !hex.isEmpty())
            return UsageError(name, QStringLiteral("give the bytes either as HEX... or with --text"), json);
        if (!hex.isEmpty()) {
            const QString typed = hex.join(QLatin1Char(' '));
            if (!IsHexViewText(typed))
                return UsageError(name, QStringLiteral("'%1' is not hexadecimal bytes").arg(typed), json);
            bytes = ParseHex(typed);
            // The console drops a last digit without its partner; sent from a
            // script it would make the printer take the next command's first
            // byte as a parameter. An odd count of digits shows as one more
            // byte once a 0 is added.
            if (ParseHex(typed + QLatin1Char('0')).size() > bytes.size())
                return UsageError(name,
                                  QStringLiteral("'%1' has an odd number of hexadecimal digits: every byte takes two")
                                      .arg(typed),
                                  json);
        } else {
            bool ok = false;
            const QString text = unescape(parser.value(QStringLiteral("text")), &ok);
            if (!ok)
                return UsageError(name, QStringLiteral("\\x in --text takes two hexadecimal digits"), json);
            QString notInPage;
            bytes = TextViewBytes(text, page, &notInPage);
            // The console sends such a character as '?'; a script gets told.
            if (!notInPage.isEmpty())
                return UsageError(name,
                                  QStringLiteral("--text holds characters that %1 has no bytes for: %2 (send them "
                                                 "as \\xHH%3)")
                                      .arg(page == CodePage::Gb18030 ? QStringLiteral("GB18030")
                                                                     : QStringLiteral("Windows-1252"),
                                           notInPage,
                                           page == CodePage::Gb18030 ? QString()
                                                                     : QStringLiteral(", or with --lang Chinese in GB18030")),
                                  json);
        }
        if (bytes.isEmpty())
            return UsageError(name, QStringLiteral("nothing to send"), json);

        int readCount = 0, readAllMs = -1;
        if (parser.isSet(QStringLiteral("read")) && parser.isSet(QStringLiteral("read-all")))
            return UsageError(name, QStringLiteral("--read and --read-all exclude each other"), json);
        if (parser.isSet(QStringLiteral("read"))) {
            bool ok = false;
            readCount = parser.value(QStringLiteral("read")).toInt(&ok);
            if (!ok || readCount < 1 || readCount > 65536)
                return UsageError(name, QStringLiteral("--read takes a count from 1 to 65536"), json);
        }
        if (parser.isSet(QStringLiteral("read-all"))) {
            bool ok = false;
            readAllMs = parser.value(QStringLiteral("read-all")).toInt(&ok);
            if (!ok || readAllMs < 0)
                return UsageError(name, QStringLiteral("--read-all takes milliseconds"), json);
        }
        const bool reads = readCount > 0 || readAllMs >= 0;
        if (reads) {
            if (const int refused = session.refuseLpt())
                return refused;
        }
        if (const int opened = session.openPort())
            return opened;
        if (!session.send(bytes))
            return session.fail(ExitPrinter, "write_failed", WriteFailedText());

        QJsonObject result{{QStringLiteral("sent"), HexView(bytes, HexSpacing::BetweenBytes)}};
        QStringList lines;
        if (reads) {
            const QByteArray reply = readCount > 0 ? readCountOf(session, readCount) : readFor(session, readAllMs);
            const QString hexReply = HexView(reply, HexSpacing::BetweenBytes);
            result.insert(QStringLiteral("received"), hexReply);
            result.insert(QStringLiteral("received_bytes"), reply.size());
            lines << hexReply;
            if (parser.isSet(QStringLiteral("text-out"))) {
                const QString text = TextView(reply, page);
                result.insert(QStringLiteral("text"), text);
                lines << text;
            }
            if (readCount > 0 && reply.size() < readCount) {
                // What came is printed first; then the failure.
                if (session.cancelled())
                    return session.interruptedExit();
                if (!json && !reply.isEmpty())
                    std::printf("%s\n", qPrintable(lines.join(QLatin1Char('\n'))));
                return session.fail(ExitPrinter, reply.isEmpty() ? "no_reply" : "short_reply", ReceiveFailedText(),
                                    {QStringLiteral("%1 of the %2 bytes came.").arg(reply.size()).arg(readCount),
                                     QStringLiteral("只收到 %2 个字节中的 %1 个。").arg(reply.size()).arg(readCount)},
                                    {}, result);
            }
        }
        session.result(result, lines);
        return ExitDone;
    }

private:
    // Up to count reply bytes within the reply time (--timeout, else 3000 ms).
    static QByteArray readCountOf(Session &session, int count)
    {
        const std::int64_t deadline = deadlineAfterMs(session.replyTimeout(DefaultReplyTimeoutMs));
        QByteArray all;
        if (session.kind() == PortCom) {
            // The first byte through the link, which drops what waited before the write.
            std::uint8_t first = 0;
            if (!session.receive(&first, 1, ReceiveMode::ExactCount, DefaultReplyTimeoutMs))
                return all;
            all.append(char(first));
        }
        collect(session, all, count, deadline);
        return all;
    }

    // Everything that arrives within ms (or until a signal).
    static QByteArray readFor(Session &session, int ms)
    {
        QByteArray all;
        collect(session, all, std::numeric_limits<int>::max(), deadlineAfterMs(ms));
        return all;
    }

    // Appends what arrives until `all` holds max bytes, the deadline passes
    // or a signal comes. USB: one read after another, each waiting at most
    // what is left; serial: what is queued, read as it comes.
    static void collect(Session &session, QByteArray &all, int max, std::int64_t deadline)
    {
        while (all.size() < max && !session.cancelled()) {
            const std::int64_t left = deadline - tickMs();
            if (left <= 0)
                return;
            const int room = int(std::min<qsizetype>(max - all.size(), 4096));
            QByteArray chunk(room, '\0');
            int n = 0;
            if (session.kind() == PortUsb) {
                SetUSBTimeouts(session.handle(), 5, static_cast<int>(left));
                n = uRead(session.handle(), 1, reinterpret_cast<unsigned char *>(chunk.data()), room);
                if (n < 0)
                    return;
            } else {
                const int waiting = ComBytesWaiting(session.handle());
                if (waiting < 0)
                    return;
                n = std::min(waiting, room);
                if (n == 0) {
                    WaitForComBytes(session.handle(), static_cast<int>(std::min<std::int64_t>(left, INT_MAX)),
                                    &session.cancel());
                    continue;
                }
                if (!ReadComBytes(session.handle(), reinterpret_cast<std::uint8_t *>(chunk.data()), n))
                    return;
            }
            all.append(chunk.constData(), n);
        }
    }
};

std::unique_ptr<Command> MakeSend() { return std::make_unique<Send>(); }

} // namespace veltar::cli
