#pragma once
// The virtual printer's control commands, one per line, as the program reads
// them from its standard input (scripts and demos drive it this way).

#include "sim/VirtualPrinter.h"

#include <string>

namespace sim {

struct ControlResult {
    bool ok = true;
    bool quit = false;
    std::string text; // what to tell the user: the new status or faults, help, or the error
};

// Applies one command line ("paper-end on", "status 04 00 00 00", "late 500",
// "quit", ...). Blank lines do nothing.
ControlResult applyControlCommand(VirtualPrinter &printer, const std::string &line);

// A refused command: not done, with "error: <text>" for the user.
inline ControlResult controlFailure(const std::string &text) { return {false, false, "error: " + text}; }

// A whole number written in the given base within [0, max] (the commands' arguments).
bool parseNumber(const std::string &word, int base, int max, int &value);

// The text of "help".
std::string controlHelp();

} // namespace sim
