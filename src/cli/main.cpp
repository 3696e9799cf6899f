// veltar: the printer tools of VELTARUtility on the command line.

#include "cli/Command.h"
#include "cli/Session.h"
#include "clock/Clock.h"
#include "Version.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veltar"));
    QStringList arguments = QCoreApplication::arguments().mid(1);

    // Test-only: the test suite runs the tool on the shortened time of the
    // windows' tests (3000/5000 ms waits through the link's time scale). Not
    // documented for users and never set in production, where the scale is 1.
    if (const QByteArray scale = qgetenv("VELTAR_TEST_TIME_SCALE"); !scale.isEmpty())
        veltar::setTimeScale(scale.toDouble());

    if (arguments.isEmpty() || arguments.first() == QLatin1String("--help")
        || arguments.first() == QLatin1String("-h")
        || (arguments.first() == QLatin1String("help") && arguments.size() == 1)) {
        std::fputs(veltar::cli::MainHelpText().toLocal8Bit().constData(), arguments.isEmpty() ? stderr : stdout);
        return arguments.isEmpty() ? veltar::cli::ExitUsage : veltar::cli::ExitDone;
    }
    if (arguments.first() == QLatin1String("--version")) {
        std::printf("veltar %s\n", VELTAR_VERSION);
        return veltar::cli::ExitDone;
    }
    // "veltar help COMMAND" is "veltar COMMAND --help".
    if (arguments.first() == QLatin1String("help") && arguments.size() == 2)
        arguments = {arguments.at(1), QStringLiteral("--help")};

    const QString name = arguments.takeFirst();
    for (const auto &command : veltar::cli::AllCommands()) {
        if (command->name == name)
            return command->run(arguments);
    }
    const bool json = arguments.contains(QStringLiteral("--json")) || arguments.contains(QStringLiteral("-j"));
    return veltar::cli::UsageError({}, QStringLiteral("'%1' is not a command").arg(name), json);
}
