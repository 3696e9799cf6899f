#pragma once
// The lines that the console writes into its Notice box, in English and
// Chinese. Port labels come from the current port configuration (PortLabel).

#include "commands/QuickCommands.h"
#include "link/PrinterLink.h"

namespace veltar {

// Opening the port of the current kind failed.
BiText ConsoleOpenFailedText();
// A write failed. The LPT line of Send has no closing "！" in Chinese.
enum class ConsoleWrite { Send, CommandButton };
BiText ConsoleWriteFailedText(ConsoleWrite what);
BiText SendSucceededText();
// A command button's success line for the current port kind.
BiText CommandSucceededText(ConsoleCommand command);
BiText DataFormatErrorText();
BiText ReceiveFailedText();
// Save File could not write the file (reason: the system's, after the described line).
BiText SaveFileFailedText(const QString &path, const QString &reason);
BiText OpenFileFailedText(const QString &path);
// The session log could not be opened or written (reason: the system's); logging stops.
BiText SessionLogFailedText(const QString &path, const QString &reason);
// The history of sent inputs could not be saved.
BiText HistoryNotSavedText(const QString &path, const QString &reason);

} // namespace veltar
