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
    const bool json = veltar::cli::WantsJson(arguments);

    // Test-only: the test suite runs the tool on the shortened time of the
    // windows' tests (3000/5000 ms waits through the link's time scale); the
    // help lists it. Unset the scale is 1; a value outside a sane range (0,
    // a typo, a scale that makes a wait last for days) is refused.
    if (const QByteArray scale = qgetenv("VELTAR_TEST_TIME_SCALE"); !scale.isEmpty()) {
        bool ok = false;
        const double value = scale.toDouble(&ok);
        if (!ok || !(value >= veltar::cli::MinTimeScale && value <= veltar::cli::MaxTimeScale)) {
            return veltar::cli::UsageError(
                {},
                QStringLiteral("VELTAR_TEST_TIME_SCALE takes a number from %1 to %2 (a setting for tests: unset it), "
                               "not '%3'")
                    .arg(veltar::cli::MinTimeScale)
                    .arg(veltar::cli::MaxTimeScale)
                    .arg(QString::fromLocal8Bit(scale)),
                json);
        }
        veltar::setTimeScale(value);
    }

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
    if (arguments.first() == QLatin1String("help")) {
        if (arguments.size() > 2)
            return veltar::cli::UsageError({}, QStringLiteral("help takes one command, not '%1'")
                                                   .arg(arguments.mid(1).join(QLatin1Char(' '))),
                                           json);
        arguments = {arguments.at(1), QStringLiteral("--help")};
    }

    const QString name = arguments.takeFirst();
    for (const auto &command : veltar::cli::AllCommands()) {
        if (command->name == name)
            return command->run(arguments);
    }
    return veltar::cli::UsageError({}, QStringLiteral("'%1' is not a command").arg(name), json, name);
}
