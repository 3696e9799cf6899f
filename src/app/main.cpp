// VELTARUtility: service tool for a thermal kiosk printer.

#include "ui/Language.h"
#include "app/MainForm.h"
#include "app/SingleInstance.h"
#include "link/PortMap.h"

#include "eeprom/SettingsPassword.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// `VELTARUtility --set-settings-password`: reads a new settings password from
// standard input (without echo on a terminal) and stores its hash in
// Printer.ini. The password never appears on the command line.
int SetSettingsPassword(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fputs("New settings password: ", stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!read || line.empty()) {
        std::fputs("No password given; nothing changed.\n", stderr);
        return 1;
    }
    const QString ini = veltar::IniFilePath();
    if (!veltar::WriteSettingsPassword(ini, QString::fromStdString(line))) {
        std::fprintf(stderr, "Cannot write %s\n", qPrintable(ini));
        return 1;
    }
    std::fprintf(stderr, "Settings password changed in %s\n", qPrintable(ini));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--set-settings-password") == 0)
        return SetSettingsPassword(argc, argv);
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

    veltar::InstallFontSubstitutions();
    veltar::SetPortMapIniFile(veltar::IniFilePath());

    int result = 0;
    {
        veltar::TMainForm form;
        instance.listen([&form] { form.BringToFront(); });
        form.show();
        result = app.exec();
    }
    return result;
}
