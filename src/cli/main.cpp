// veltar: the printer tools of VELTARUtility on the command line.

#include "cli/Command.h"
#include "Version.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veltar"));
    QStringList arguments = QCoreApplication::arguments().mid(1);

    if (arguments.isEmpty() || arguments.first() == QLatin1String("--help")
        || arguments.first() == QLatin1String("-h") || arguments.first() == QLatin1String("help")) {
        std::fputs(veltar::cli::MainHelpText().toLocal8Bit().constData(), arguments.isEmpty() ? stderr : stdout);
        return arguments.isEmpty() ? veltar::cli::ExitUsage : veltar::cli::ExitDone;
    }
    if (arguments.first() == QLatin1String("--version")) {
        std::printf("veltar %s\n", VELTAR_VERSION);
        return veltar::cli::ExitDone;
    }

    const QString name = arguments.takeFirst();
    for (const auto &command : veltar::cli::AllCommands()) {
        if (command->name == name)
            return command->run(arguments);
    }
    std::fprintf(stderr, "veltar: '%s' is not a command. See 'veltar --help'.\n", qPrintable(name));
    return veltar::cli::ExitUsage;
}
