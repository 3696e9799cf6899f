#pragma once
// The commands of the tool, one file each.

#include "cli/Command.h"

namespace veltar::cli {

std::unique_ptr<Command> MakePorts();
std::unique_ptr<Command> MakeStatus();
std::unique_ptr<Command> MakeSend();
std::unique_ptr<Command> MakeSettings();
std::unique_ptr<Command> MakeInfo();
std::unique_ptr<Command> MakeAd();
std::unique_ptr<Command> MakeCalibrate();
std::unique_ptr<Command> MakeDownload();
std::unique_ptr<Command> MakeExporter();
std::unique_ptr<Command> MakeMetrics();

} // namespace veltar::cli
