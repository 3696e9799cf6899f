/*
 * Takes a command from its typed words to an exit status and writes the help texts. run() first
 * splits bundled short options, because the parser is set to read a single-dash word as one long
 * name, then parses, answers --help, checks for stray arguments, builds the session and hands it
 * to execute(). Each of these steps can end the run, so execute() sees only options that parsed
 * and a session that exists. The parser, the splitting and the help text draw on the same option
 * lists, which keeps what is accepted and what is shown in step.
 */
#include "cli/Command.h"

#include "cli/Session.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace veltar::cli {

namespace {

const QCommandLineOption HelpOption({QStringLiteral("h"), QStringLiteral("help")},
                                    QStringLiteral("Show this help and exit."));

const QString ExitStatusText =
    QStringLiteral("Exit status: 0 done, 1 the printer did not answer or refused, 2 usage,\n"
                   "3 a file could not be read or written, 4 the port could not be opened,\n"
                   "128 + the signal when interrupted (130 Ctrl+C, 143 SIGTERM, 129 SIGHUP).\n");

// "  --port PORT" and its description, wrapped under the name column.
QString optionLines(const QList<QCommandLineOption> &options)
{
    // Descriptions start after 24 characters, and lines are filled up to 79.
    constexpr int column = 24;
    constexpr int width = 79;
    QString out;
    for (const QCommandLineOption &o : options) {
        QStringList names;
        for (const QString &n : o.names())
            names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
        QString head = QStringLiteral("  ") + names.join(QStringLiteral(", "));
        if (!o.valueName().isEmpty())
            head += QLatin1Char(' ') + o.valueName();
        QStringList words = o.description().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // At least two spaces must separate names and description: a head of 22 characters shares
        // its line, one of 23 gets a line to itself and the description starts below it.
        QString line = head.size() + 2 > column ? QString() : head.leftJustified(column);
        if (line.isEmpty())
            out += head + QLatin1Char('\n');
        while (!words.isEmpty()) {
            if (line.isEmpty())
                line = QString(column, QLatin1Char(' '));
            // The first word of a line is placed whatever its length. Without this a word too long
            // for the width would be put off to a new line forever.
            const bool atStart = line.size() == column;
            // The 1 is the joining space: at 70 characters a word of 8 still fits (79), one of 9
            // wraps. The word stays in the list and is taken on the next pass.
            if (!atStart && line.size() + 1 + words.first().size() > width) {
                out += line + QLatin1Char('\n');
                line.clear();
                continue;
            }
            line += (atStart ? QString() : QStringLiteral(" ")) + words.takeFirst();
        }
        // Writes the last line, and also the padded names of an option without a description.
        if (!line.isEmpty())
            out += line + QLatin1Char('\n');
    }
    return out;
}

// Short options bundled as getopt takes them: "-jp COM1" is "-j -p COM1",
// "-t500" is "-t 500". A word that names a long option ("-port", which the
// parser takes as "--port"), a word after "--", a value of an option and a
// word whose letters are not all short options stay as they were typed.
QStringList unbundleShortOptions(const QStringList &arguments, const QList<QCommandLineOption> &options)
{
    // One-letter names are sorted by whether they take a value; longer names only serve to
    // recognise words that must not be split.
    QSet<QString> flags, valued, longNames;
    for (const QCommandLineOption &o : options) {
        for (const QString &n : o.names()) {
            if (n.size() == 1)
                (o.valueName().isEmpty() ? flags : valued).insert(n);
            else
                longNames.insert(n);
        }
    }
    // Tells whether the next word belongs to this option. With "=" the value is already inside the
    // word, so "--port=COM1" claims nothing further.
    auto takesValue = [&](const QString &word) {
        if (word.contains(QLatin1Char('=')))
            return false;
        const QString name = word.startsWith(QLatin1String("--")) ? word.mid(2) : word.mid(1);
        if (valued.contains(name))
            return true;
        for (const QCommandLineOption &o : options) {
            if (!o.valueName().isEmpty() && o.names().contains(name))
                return true;
        }
        return false;
    };
    QStringList out;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        // Copies the "--" itself too, since the parser needs it to take the rest as positional
        // arguments.
        if (word == QLatin1String("--")) {
            out += arguments.mid(i);
            break;
        }
        // The name is compared without its "=" part, so "-port=COM1" counts as the long name
        // "port" and stays whole.
        const bool bundle = word.size() > 2 && word.startsWith(QLatin1Char('-')) && !word.startsWith(QLatin1String("--"))
            && !longNames.contains(word.mid(1).section(QLatin1Char('='), 0, 0));
        if (!bundle) {
            out << word;
            // Copying the value along with its option keeps a value that starts with a dash from
            // being split as a bundle on the next turn.
            if (word.startsWith(QLatin1Char('-')) && takesValue(word) && i + 1 < arguments.size())
                out << arguments.at(++i); // its value, whatever it looks like
            continue;
        }
        // Collected apart from out, so that an unknown letter late in the word can still discard
        // the whole split.
        QStringList split;
        bool valid = true;
        for (qsizetype k = 1; k < word.size(); ++k) {
            const QString letter = word.mid(k, 1);
            if (flags.contains(letter)) {
                split << QLatin1Char('-') + letter;
            } else if (valued.contains(letter)) {
                // A letter with a value ends the bundle: the rest of the word is its value, or the
                // next word when nothing is left. In "-jt500" this yields "-j", "-t", "500".
                split << QLatin1Char('-') + letter;
                if (k + 1 < word.size())
                    split << word.mid(k + 1);
                else if (i + 1 < arguments.size())
                    split << arguments.at(++i);
                break;
            } else {
                valid = false;
                break;
            }
        }
        if (valid)
            out += split;
        else
            out << word;
    }
    return out;
}

// The parser's "Unknown option 'port'." with the option as it was typed:
// "Unknown option '--port'."
QString parseErrorText(const QCommandLineParser &parser, const QStringList &arguments)
{
    // The parser reports names without dashes, so the typed words are searched for the first
    // unknown name with one or two of them. The parser's own text is the fallback for other errors
    // and when no word matches.
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty())
        return parser.errorText();
    const QString name = unknown.first();
    for (const QString &word : arguments) {
        const QString typed = word.section(QLatin1Char('='), 0, 0);
        if (typed == QLatin1String("--") + name || typed == QLatin1Char('-') + name)
            return QStringLiteral("Unknown option '%1'.").arg(typed);
    }
    return parser.errorText();
}

void print(std::FILE *stream, const QString &text)
{
    // Flushed at once, so the text is out before anything that follows.
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

// An empty synopsis also drops its space: "Usage: veltar calibrate [options]".
QString Command::helpText() const
{
    QString text = QStringLiteral("Usage: veltar %1 %2%3[options]\n\n")
                       .arg(name, synopsis, synopsis.isEmpty() ? QString() : QStringLiteral(" "));
    text += description + QStringLiteral(".\n");
    if (!details.isEmpty())
        text += QLatin1Char('\n') + details + QLatin1Char('\n');
    if (!options.isEmpty())
        text += QStringLiteral("\nOptions:\n") + optionLines(options);
    text += QStringLiteral("\nCommon options:\n") + optionLines(Session::commonOptions(common) << HelpOption);
    text += QLatin1Char('\n') + ExitStatusText;
    return text;
}

int Command::run(const QStringList &arguments)
{
    // Usage errors found before the options are read still answer in JSON.
    const bool json = WantsJson(arguments);
    QCommandLineParser parser;
    // Makes "-port" mean "--port". Bundles such as "-jp" would be read as long names too, hence
    // the splitting before parse().
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(Session::commonOptions(common));
    parser.addOptions(options);
    parser.addOption(HelpOption);
    // Must list the same options as those added to the parser: a letter left out here would keep
    // its bundle from being split.
    const QStringList words =
        unbundleShortOptions(arguments, Session::commonOptions(common) + options + QList{HelpOption});
    // parse() skips the first word as the program name; without "veltar" the first real argument
    // would be lost.
    if (!parser.parse(QStringList{QStringLiteral("veltar")} + words))
        return UsageError(name, parseErrorText(parser, words), json);
    // Comes before the argument check and the session, so help is shown even when --port is
    // missing.
    if (parser.isSet(HelpOption)) {
        print(stdout, helpText());
        return ExitDone;
    }
    if (!takesArguments && !parser.positionalArguments().isEmpty())
        return UsageError(name, QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()),
                          json);
    // Null means the options were refused, and the run ends as a usage error before execute().
    const std::unique_ptr<Session> session = Session::fromOptions(*this, parser);
    if (!session)
        return ExitUsage;
    // The body's status goes through finish(), which has the last word on the exit status.
    return session->finish(execute(*session, parser));
}

// Works on the raw words, so it is only a guess from their form: "-jp" matches, "-t5j" does not
// because of the digit.
bool WantsJson(const QStringList &arguments)
{
    // -j alone or bundled with other short options (-jp COM1).
    static const QRegularExpression shortJson(QStringLiteral("^-[A-Za-z]*j[A-Za-z]*$"));
    return std::any_of(arguments.begin(), arguments.end(), [](const QString &a) {
        return a == QLatin1String("--json") || shortJson.match(a).hasMatch();
    });
}

QString MainHelpText()
{
    QString text = QStringLiteral(
        "Usage: veltar COMMAND [options]\n\n"
        "Monitors, tests and configures a VELTAR kiosk printer over a serial, parallel\n"
        "or USB port: the tools of VELTARUtility for the shell, scripts and fleet tools.\n"
        "Results go to standard output (one JSON object each with --json), messages to\n"
        "standard error.\n\nCommands:\n");
    // Names are padded to 12 characters to line up the descriptions.
    for (const auto &command : AllCommands())
        text += QStringLiteral("  ") + command->name.leftJustified(12) + command->description + QLatin1Char('\n');
    text += QStringLiteral(
        "\nEvery command but 'ports' and 'settings import' needs --port (-p) PORT:\n"
        "COM1..COM8 and LPT1..LPT4 as mapped in Printer.ini [Ports], usb:0..usb:7, or a\n"
        "serial device path such as /dev/serial/by-id/usb-FTDI_...; names in any case.\n\n"
        "Run 'veltar help COMMAND' (or 'veltar COMMAND --help') for its options.\n\n");
    // arg() is applied to this piece alone, before it is appended, so a percent sign in a
    // command's description cannot be taken for a placeholder.
    text += QStringLiteral(
        "Environment:\n"
        "  VELTAR_CONFIG_DIR       folder of Printer.ini (language, port map)\n"
        "  VELTAR_PORT_COM1 ... VELTAR_PORT_COM8, VELTAR_PORT_LPT1 ... VELTAR_PORT_LPT4\n"
        "                          device of a port name, over Printer.ini [Ports]\n"
        "For tests only (the test suite and the virtual printer set them):\n"
        "  VELTAR_LOCK_DIR         folder of the ports' UUCP lock files instead of /run/lock\n"
        "  VELTAR_VIRTUAL_USB      folder of virtual printers (veltar-printer-sim) that\n"
        "                          take the place of the USB printers\n"
        "  VELTAR_TEST_TIME_SCALE  factor on the printer's fixed waits, %1 to %2 (1 when\n"
        "                          unset); other values are refused\n\n")
                .arg(MinTimeScale)
                .arg(MaxTimeScale);
    return text + ExitStatusText;
}

} // namespace veltar::cli
