// VELTARUtility: service tool for a thermal kiosk printer.

#include "ui/Icons.h"
#include "ui/Language.h"
#include "ui/WindowFrame.h"
#include "app/MainForm.h"
#include "app/SingleInstance.h"
#include "link/PortMap.h"

#include "eeprom/SecretInput.h"
#include "eeprom/SettingsPassword.h"
#include "Version.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// `VELTARUtility --set-settings-password`: asks for the current settings
// password, then the new one (from the terminal without echo, or one line
// each from standard input), and stores the new one's hash in Printer.ini.
// A password never appears on the command line.
int SetSettingsPassword(int argc, char *argv[])
{
    // Looked at before anything opens a descriptor: with standard input
    // closed (`<&-`) the next descriptor opened (Qt's event notifier) would
    // become fd 0, and the prompt would wait on it for ever.
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) != 0
        || !(S_ISCHR(input.st_mode) || S_ISFIFO(input.st_mode) || S_ISREG(input.st_mode) || S_ISSOCK(input.st_mode))) {
        std::fputs("Standard input is closed: give the passwords on a terminal or one line each on standard "
                   "input; nothing changed.\n",
                   stderr);
        return 1;
    }
    QCoreApplication app(argc, argv);
    const QString ini = veltar::IniFilePath();
    // Nothing is asked when the stored value could never be matched.
    if (!veltar::IsSettingsPasswordHash(veltar::ReadSettingsPasswordHash(ini))) {
        std::fprintf(stderr,
                     "The settings password in %s ([Security] SettingsPassword) is not a password hash; "
                     "nothing changed. Remove that line to return to the factory password, then set a new one.\n",
                     qPrintable(ini));
        return 1;
    }
    // SIGINT, SIGTERM and SIGHUP end a prompt: the terminal gets its echo
    // back and the program exits 128 + the signal.
    static veltar::Waker interrupted;
    static volatile std::sig_atomic_t interruption = 0;
    struct sigaction action {};
    action.sa_handler = [](int signal) {
        interruption = signal;
        interrupted.wake();
    };
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    auto ask = [](const QString &prompt) {
        return veltar::ReadSecretLine(STDIN_FILENO, STDERR_FILENO, prompt, &interrupted);
    };

    const veltar::SecretLine current = ask(QStringLiteral("Current settings password: "));
    if (current.outcome == veltar::SecretRead::Interrupted)
        return 128 + (interruption ? interruption : SIGINT);
    if (current.outcome != veltar::SecretRead::Line) {
        std::fputs("No current password given; nothing changed.\n", stderr);
        return 1;
    }
    const veltar::SecretLine replacement = ask(QStringLiteral("New settings password: "));
    if (replacement.outcome == veltar::SecretRead::Interrupted)
        return 128 + (interruption ? interruption : SIGINT);
    if (replacement.outcome != veltar::SecretRead::Line || replacement.text.isEmpty()) {
        std::fputs("No password given; nothing changed.\n", stderr);
        return 1;
    }
    const veltar::PasswordChangeResult result = veltar::ChangeSettingsPassword(ini, current.text, replacement.text);
    switch (result.outcome) {
    case veltar::PasswordChange::Changed:
        std::fprintf(stderr, "Settings password changed in %s\n", qPrintable(ini));
        return 0;
    case veltar::PasswordChange::WrongCurrent:
        std::fputs("The current password is wrong; nothing changed.\n", stderr);
        return 1;
    case veltar::PasswordChange::MalformedStored:
        std::fprintf(stderr, "The settings password in %s is not a password hash; nothing changed.\n",
                     qPrintable(ini));
        return 1;
    case veltar::PasswordChange::NotWritten:
        break;
    }
    std::fprintf(stderr, "Cannot write '%s': %s; nothing changed.\n", qPrintable(ini),
                 qPrintable(result.file.reason));
    return 1;
}

// SIGTERM, SIGINT and SIGHUP (the session ends, Ctrl+C) quit the program the
// way Exit does, so a running download or poller ends cleanly and releases its
// port. The handler only writes to a pipe; the event loop does the rest.
int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void QuitOnTerminationSignals(QApplication &app)
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

// `--help` and `--version` answer on standard output and end before any
// window or display is needed (help2man builds the manual page from them).
constexpr const char HelpText[] =
    "Usage: VELTARUtility [OPTION]\n"
    "Monitor, test and configure a VELTAR thermal kiosk printer (KRX-410, KRX-415)\n"
    "over a serial port, a parallel port or USB.\n"
    "\n"
    "Options:\n"
    "  --set-settings-password  change the EEPROM settings password: ask for the\n"
    "                           current password, then the new one, on the\n"
    "                           terminal (without echo) or as one line each of\n"
    "                           standard input; store the new one's salted hash\n"
    "                           in Printer.ini and end\n"
    "  --help                   show this help and end\n"
    "  --version                show the version and end\n"
    "\n"
    "Without an option the program opens its main window; Qt's own options\n"
    "(for example -platform offscreen) apply. A second start brings the running\n"
    "window forward.\n"
    "\n"
    "Environment:\n"
    "  VELTAR_CONFIG_DIR     folder of Printer.ini (language, port map, password)\n"
    "  VELTAR_PORT_COM1 ... VELTAR_PORT_COM8, VELTAR_PORT_LPT1 ... VELTAR_PORT_LPT4\n"
    "                        device of a port name, over Printer.ini [Ports]\n"
    "For tests only (the test suite and the virtual printer set them):\n"
    "  VELTAR_LOCK_DIR       folder of the ports' UUCP lock files instead of\n"
    "                        /run/lock\n"
    "  VELTAR_VIRTUAL_USB    folder of virtual printers (veltar-printer-sim) that\n"
    "                        take the place of the USB printers\n"
    "  VELTAR_INSTANCE_NAME  name of the running window that a second start\n"
    "                        brings forward (one per test)\n";

// Once the window has been drawn for the first time, the memory that start-up
// used and freed (the font configuration's parse, the pictures' renderings)
// is given back to the system rather than kept for allocations to come.
class TrimMemoryAfterFirstPaint : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // After the whole window's paint, which this event begins.
            QTimer::singleShot(0, this, [] { malloc_trim(0); });
        }
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--set-settings-password") == 0)
        return SetSettingsPassword(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(HelpText, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("VELTARUtility %s\n", VELTAR_VERSION);
        return 0;
    }
    // The threads besides the UI thread (font configuration, display events,
    // D-Bus, clock, pollers) allocate little: they allocate from the one heap
    // instead of each making an arena of its own, whose pages would stay
    // resident.
    mallopt(M_ARENA_MAX, 1);
    // Read while the application connects to the display.
    veltar::FontConfigurationPreload fonts;
    veltar::PaintWithoutSharedMemory();
    QApplication app(argc, argv);
    // The display name follows the application name. Setting it explicitly
    // would make the platform append it to the title bar of every window.
    QApplication::setApplicationName(QStringLiteral("VELTARUtility"));

    veltar::SingleInstance instance;
    if (!instance.tryAcquire()) {
        // Another instance runs: bring it forward and end without a window.
        instance.activateRunning();
        return 0;
    }

    QuitOnTerminationSignals(app);
    veltar::KeepDialogsWithoutMinimiseBoxShown(app);
    veltar::LoadToolbarArrowsWhenDrawn(app);
    veltar::InstallFontSubstitutions();
    veltar::SetPortMapIniFile(veltar::IniFilePath());

    int result = 0;
    {
        fonts.wait();
        veltar::TMainForm form;
        instance.listen([&form] { form.BringToFront(); });
        TrimMemoryAfterFirstPaint trim;
        form.installEventFilter(&trim);
        form.show();
        result = app.exec();
    }
    return result;
}
