// veltar-printer-sim: the virtual printer as a program. Serves the serial line
// on a pseudo-terminal, the parallel line on a second one and virtual USB
// devices on Unix sockets; prints what it recognises; takes control commands
// on standard input; optionally shows a control panel.

#include "sim/ControlCommand.h"
#include "sim/PrinterEngine.h"
#include "sim/SimPanel.h"
#include "sim/TcpFrontEnd.h"
#include "sim/VirtualPrinter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {

// Carries signals into the event loop: onSignal() writes to element 1 and a socket notifier in
// main() watches element 0. It is global because a signal handler receives no context pointer.
int g_signalPipe[2] = {-1, -1};

// Does nothing but write one byte, because few functions may be called from a signal handler;
// write() is one of them, while Qt calls and printf are not. The actual quit happens in the event
// loop once the byte is read.
void onSignal(int)
{
    const char byte = 1;
    // The result is of no interest: if the pipe is full, the bytes already in it will wake the
    // loop anyway.
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &byte, 1);
}

// Keeps output lines whole: recognised commands are printed from the front ends' threads while the
// main thread prints control replies.
std::mutex g_outputMutex;

void printLine(const std::string &text)
{
    std::lock_guard lock(g_outputMutex);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    // Stdout is block buffered when it goes to a pipe or file. Without the flush, a program
    // waiting for the device path on the first line could wait indefinitely.
    std::fflush(stdout);
}

// "serial: 0A feed"; long print data shows its first bytes only.
std::string commandLine(const sim::Event &event)
{
    // The limit counts bytes, not characters. With 16 bytes all are shown, followed by a space;
    // with 20 the first 16 are shown, followed by " ... ". An event without bytes goes straight
    // from the line name to its text.
    constexpr std::size_t shown = 16;
    std::string text = std::string(sim::lineName(event.line)) + ": ";
    if (!event.bytes.empty()) {
        text += sim::hexText(event.bytes.data(), std::min(event.bytes.size(), shown));
        text += event.bytes.size() > shown ? " ... " : " ";
    }
    return text + event.text;
}

// Reports on stderr, so that a program reading stdout sees only regular output lines. It returns
// the exit code 2, which lets main() write "return fail(...)".
int fail(const QString &message)
{
    std::fprintf(stderr, "veltar-printer-sim: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // The arguments are collected by hand because no application object exists yet to supply them.
    // Which kind of application to create depends on the parsed options.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The VELTAR virtual printer. Prints the serial device path as its first line, then one line per "
        "recognised command. Control commands are read from standard input (type help); the end of "
        "standard input does not end the program: quit, SIGTERM or SIGINT do, removing links and sockets."));
    // An ordinary option rather than the parser's built-in help, so parse() merely records it and
    // main() prints the text itself.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption linkOption(QStringLiteral("link"),
                                        QStringLiteral("Symbolic link to the serial device (replaced if present)."),
                                        QStringLiteral("path"));
    const QCommandLineOption lptOption(QStringLiteral("lpt-link"),
                                       QStringLiteral("Symbolic link to the parallel device."), QStringLiteral("path"));
    const QCommandLineOption usbDirOption(QStringLiteral("usb-dir"),
                                          QStringLiteral("Serve virtual USB devices as sockets usb0, usb1 in dir."),
                                          QStringLiteral("dir"));
    const QCommandLineOption usbCountOption(
        QStringLiteral("usb-count"),
        QStringLiteral("Number of USB devices, 0 to 2 (default 1 with --usb-dir). Every device is this same "
                       "printer: its status and faults are those of the serial line."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption modelOption(QStringLiteral("model"), QStringLiteral("Printer model: 410 or 415."),
                                         QStringLiteral("410|415"), QStringLiteral("410"));
    const QCommandLineOption baudOption(QStringLiteral("baud"),
                                        QStringLiteral("Pace the serial line at n bit/s (0: no pacing)."),
                                        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption uartOption(
        QStringLiteral("uart"),
        QStringLiteral("Serial line without flow control: what the host's receive buffer (4 KB) cannot take at "
                       "once is lost, never waited for (the control command dropped counts it)."));
    const QCommandLineOption dataBitsOption(QStringLiteral("data-bits"),
                                            QStringLiteral("Serial data length at start: 7 or 8."),
                                            QStringLiteral("7|8"), QStringLiteral("8"));
    const QCommandLineOption replyDelayOption(
        QStringLiteral("reply-delay"),
        QStringLiteral("Milliseconds before a serial reply leaves (default 20; 0 measures the host alone)."),
        QStringLiteral("ms"), QStringLiteral("20"));
    const QCommandLineOption tcpOption(
        QStringLiteral("tcp"),
        QStringLiteral("Raw network printing (AppSocket) on a numeric address and port, e.g. 127.0.0.1:9100 "
                       "(port 0: any free one, printed as \"tcp <address>:<port>\")."),
        QStringLiteral("address:port"));
    const QCommandLineOption paperOutOption(
        QStringLiteral("paper-out"),
        QStringLiteral("Write every receipt to dir as receipt-NNNNNN.png with a JSON sidecar (made if missing)."),
        QStringLiteral("dir"));
    const QCommandLineOption keptOption(QStringLiteral("receipts-kept"),
                                        QStringLiteral("Receipts kept in memory for the paper view (1 to 1000)."),
                                        QStringLiteral("n"), QStringLiteral("20"));
    const QCommandLineOption panelOption(QStringLiteral("panel"), QStringLiteral("Show the control panel."));
    const QCommandLineOption quietOption(QStringLiteral("quiet"),
                                         QStringLiteral("Do not print the recognised commands."));
    parser.addOptions({helpOption, linkOption, lptOption, usbDirOption, usbCountOption, modelOption, baudOption,
                       panelOption, quietOption, dataBitsOption, replyDelayOption, tcpOption, paperOutOption,
                       keptOption, uartOption});
    // parse() reports an unknown option or a missing value through its result, whereas process()
    // would print and exit by itself and needs an application object.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(helpOption)) {
        // Parsed before any application object exists, so the name is filled in here.
        std::fputs(qPrintable(parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                        QStringLiteral("veltar-printer-sim"))),
                   stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    // Matches the option's default of 410, so the model changes only for 415. The text is compared
    // exactly: "0415" is refused although it is the same number.
    sim::Model model = sim::Model::W904II;
    if (parser.value(modelOption) == QLatin1String("415"))
        model = sim::Model::P422;
    else if (parser.value(modelOption) != QLatin1String("410"))
        return fail(QStringLiteral("--model must be 410 or 415"));
    bool ok = false;
    const int baud = parser.value(baudOption).toInt(&ok);
    if (!ok || baud < 0)
        return fail(QStringLiteral("--baud must be a number of bit/s, 0 for none"));
    // Without --usb-dir the count is 0 whatever --usb-count says, and ok is still true from the
    // --baud check above. The range check that follows therefore passes.
    const int usbCount = parser.isSet(usbDirOption) ? parser.value(usbCountOption).toInt(&ok) : 0;
    if (!ok || usbCount < 0 || usbCount > 2)
        return fail(QStringLiteral("--usb-count must be 0, 1 or 2"));
    // Asking for devices without a folder is an error rather than being silently ignored. An
    // explicit 0 is accepted, since it asks for nothing.
    if (parser.isSet(usbCountOption) && !parser.isSet(usbDirOption) && parser.value(usbCountOption) != QLatin1String("0"))
        return fail(QStringLiteral("--usb-count needs --usb-dir"));
    const bool quiet = parser.isSet(quietOption);
    const int dataBits = parser.value(dataBitsOption).toInt(&ok);
    if (!ok || (dataBits != 7 && dataBits != 8))
        return fail(QStringLiteral("--data-bits must be 7 or 8"));
    const int replyDelay = parser.value(replyDelayOption).toInt(&ok);
    if (!ok || replyDelay < 0 || replyDelay > 60000)
        return fail(QStringLiteral("--reply-delay must be 0 to 60000 ms"));

    std::string tcpAddress;
    // First the requested port, which may be 0, and after startTcp() the port really in use. Both
    // the printed line and the panel need the latter.
    int tcpPort = 0;
    if (parser.isSet(tcpOption) && !sim::parseHostPort(parser.value(tcpOption).toStdString(), tcpAddress, tcpPort))
        return fail(QStringLiteral("--tcp must be a numeric address and a port, e.g. 127.0.0.1:9100"));
    const int kept = parser.value(keptOption).toInt(&ok);
    if (!ok || kept < 1 || kept > 1000)
        return fail(QStringLiteral("--receipts-kept must be 1 to 1000"));
    const QString paperOut = parser.value(paperOutOption);
    // An empty folder name is refused before mkpath() is tried. mkpath() creates missing parent
    // folders too and also succeeds when the folder already exists.
    if (parser.isSet(paperOutOption) && (paperOut.isEmpty() || !QDir().mkpath(paperOut)))
        return fail(QStringLiteral("cannot make the folder %1").arg(paperOut));

    // Declared before the application, the notifiers and the panel, so it is destroyed after them.
    // Its destructor stops the front ends, which also covers the early return when the signal pipe
    // cannot be made.
    sim::VirtualPrinter printer(model);
    printer.setReceiptsKept(static_cast<std::size_t>(kept));
    // Made absolute now, so that the folder does not depend on the process's current directory
    // when a receipt is written later.
    if (parser.isSet(paperOutOption))
        printer.setPaperOutDir(QDir(paperOut).absolutePath().toStdString());
    // Data length and reply delay are set before the serial line starts, so they hold from the
    // first byte a host sends.
    printer.setSerialDataBits(dataBits);
    printer.setReplyDelayMs(replyDelay);
    std::string serialPath, lptPath;
    std::vector<std::string> usbPaths;
    try {
        // The serial path comes first on stdout, before anything else is started.
        serialPath = printer.startSerial(parser.value(linkOption).toStdString(), baud,
                                         parser.isSet(uartOption) ? sim::SerialFlow::Dropping : sim::SerialFlow::Held);
        printLine(serialPath);
        if (parser.isSet(tcpOption)) {
            tcpPort = printer.startTcp(tcpAddress, tcpPort);
            // A colon in the address marks it as IPv6. The brackets added then keep the address
            // apart from the colon before the port, and the bracketed text is used again for the
            // panel.
            const bool v6 = tcpAddress.find(':') != std::string::npos;
            tcpAddress = v6 ? "[" + tcpAddress + "]" : tcpAddress;
            printLine("tcp " + tcpAddress + ":" + std::to_string(tcpPort));
        }
        lptPath = printer.startParallel(parser.value(lptOption).toStdString());
        const std::string usbDir = parser.value(usbDirOption).toStdString();
        // Numbers start at 0, so a count of 2 serves usb0 and usb1. The path is put together here
        // in the same form the front end uses, for the printed lines and the panel.
        for (int n = 0; n < usbCount; ++n) {
            printer.startUsb(usbDir, n);
            usbPaths.push_back(usbDir + "/usb" + std::to_string(n));
        }
    } catch (const std::exception &e) {
        // Lines started before the failure are ended here, so their links and sockets are gone
        // before the error is reported.
        printer.stop();
        return fail(QString::fromLocal8Bit(e.what()));
    }
    // Quiet mode drops these lines and the command output, but the serial path and the tcp line
    // have already been printed, as a caller needs them to connect.
    if (!quiet) {
        printLine("parallel " + lptPath);
        for (const auto &p : usbPaths)
            printLine("usb " + p);
        // Raw Received chunks are ignored; only recognised commands are printed. The function runs
        // on front-end threads but captures nothing and shares only stdout, which printLine()
        // guards.
        printer.setObserver([](const sim::Event &event) {
            if (event.kind == sim::Event::Command)
                printLine(commandLine(event));
        });
    }

    // Started in the background of a terminal, reading stdin must not stop the process.
    std::signal(SIGTTIN, SIG_IGN);
    // Writing to a pipe or socket whose reader has gone then fails with an error instead of ending
    // the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    // Made before the handlers are installed, so onSignal() has a valid descriptor from its first
    // call. Non-blocking mode matters at both ends: the handler cannot hang on a full pipe, and
    // the draining loop stops when the pipe is empty.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(QStringLiteral("cannot create a pipe"));
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    const bool panel = parser.isSet(panelOption);
    // Only the panel needs widgets. Without it a QCoreApplication is enough, and the program runs
    // on a machine without a display.
    std::unique_ptr<QCoreApplication> app;
    if (panel)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);

    // A signal that arrives before exec() is not lost: its byte stays in the pipe and the notifier
    // fires once the loop runs.
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, app.get(), [&] {
        char buf[16];
        // Empties the pipe, so that several signals in a row cause one activation. The loop ends
        // when read() returns -1 because no bytes are left.
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        app->quit();
    });

    // Control commands, one per line. End of input only stops the reading.
    std::unique_ptr<QSocketNotifier> stdinNotifier;
    // Input received so far that does not yet end in a newline. It lives outside the handler
    // because one command may arrive over several reads.
    std::string pending;
    if (::fcntl(STDIN_FILENO, F_GETFD) != -1) {
        // Read only when the notifier says there is input, so stdin stays
        // blocking: its open file is shared with the shell that started us.
        stdinNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(stdinNotifier.get(), &QSocketNotifier::activated, app.get(), [&] {
            char buf[1024];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            // Nothing was read, but the input has not ended: the notifier stays enabled and fires
            // again when there is data.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            if (n <= 0) {
                // At end of input the descriptor stays readable, so an enabled notifier would fire
                // without pause. Read errors end up here too, such as the one a background process
                // gets from its terminal while SIGTTIN is ignored. The printer keeps running, and
                // an unfinished last line is not executed.
                stdinNotifier->setEnabled(false);
                return;
            }
            pending.append(buf, static_cast<std::size_t>(n));
            // Takes out each complete line and leaves the rest. If "help\nqui" arrives, "help" is
            // applied and "qui" waits in pending; a later "t\n" completes it to "quit".
            for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, eol);
                // Removed before the command is applied, together with its newline, so that the
                // next search starts at the following line.
                pending.erase(0, eol + 1);
                const sim::ControlResult r = sim::applyControlCommand(printer, line);
                if (!r.text.empty())
                    printLine(r.text);
                if (r.quit) {
                    app->quit();
                    // Commands that follow quit in the same input are left unapplied.
                    return;
                }
            }
        });
    }

    std::unique_ptr<sim::SimPanel> window;
    if (panel) {
        // Gives the panel the device path and, if a link was asked for, the link in brackets after
        // it. Both lines use it.
        auto withLink = [](const std::string &device, const QString &link) {
            return link.isEmpty() ? device : device + "  (" + link.toStdString() + ")";
        };
        window = std::make_unique<sim::SimPanel>(printer, withLink(serialPath, parser.value(linkOption)),
                                                 withLink(lptPath, parser.value(lptOption)), usbPaths,
                                                 parser.isSet(tcpOption) ? tcpAddress + ":" + std::to_string(tcpPort)
                                                                         : std::string());
        window->show();
    }

    const int rc = app->exec();
    // The panel was given a reference to the printer, so it is destroyed before the printer is
    // shut down. Next the observer is removed, and only then are the front ends stopped, which
    // removes the links and socket files.
    window.reset();
    printer.setObserver({});
    printer.stop();
    return rc;
}
