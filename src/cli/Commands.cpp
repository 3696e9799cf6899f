/*
 * Makes a new object of each command on every call; the factories' order here is the help's order.
 */
#include "cli/Commands.h"

namespace veltar::cli {

std::vector<std::unique_ptr<Command>> AllCommands()
{
    std::vector<std::unique_ptr<Command>> all;
    for (auto make : {&MakePorts, &MakeStatus, &MakeSend, &MakeInfo, &MakeAd, &MakeSettings, &MakeDownload, &MakeCalibrate, &MakeExporter, &MakeMetrics})
        all.push_back(make());
    return all;
}

} // namespace veltar::cli
