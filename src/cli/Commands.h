#pragma once
// The commands of the tool, one file each.

#include "cli/Command.h"

namespace veltar::cli {

std::unique_ptr<Command> MakePorts();
std::unique_ptr<Command> MakeStatus();

} // namespace veltar::cli
