#include "cli/PortTargets.h"

#include "cli/Command.h"
#include "cli/Session.h"

namespace veltar::cli {

bool TargetsFromOptions(Session &session, const QCommandLineParser &parser, std::vector<fleet::PortTarget> &targets)
{
    for (const QString &name : parser.values(QStringLiteral("port"))) {
        if (!session.selectPort(name, parser) || session.refuseLpt() != ExitDone)
            return false;
        targets.push_back(fleet::CurrentTarget(session.portName()));
    }
    return true;
}

} // namespace veltar::cli
