#pragma once
// The Test menu's one-shot commands as the user runs them: refusal, hourglass,
// open, send, close, arrow, and the failure boxes.

#include "commands/QuickCommands.h"

class QWidget;

namespace veltar {

// A Test menu item: refuses while no port is configured; otherwise hourglass,
// open the port, send, close, arrow. Failures are shown with OutputError;
// success shows nothing. The Bundler items only refuse (nothing is sent).
void RunQuickCommand(QuickCommand command, QWidget *parent);

} // namespace veltar
