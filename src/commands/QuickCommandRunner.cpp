#include "commands/QuickCommandRunner.h"

#include "commands/QuickCommands.h"
#include "link/PrinterLink.h"
#include "ports/PortDiagnosis.h"
#include "ui/Messages.h"
#include "ui/WaitCursor.h"

namespace veltar {

namespace {

int HandleOfCurrentKind()
{
    switch (PortKind.load()) {
    case PortCom: return ComInfor.Handle;
    case PortLpt: return LPTInfor.Handle;
    case PortUsb: return USBInfor.Handle;
    default: return -1;
    }
}

// Reset and clear error carry their own English wordings of the open failure
// on COM ("port" without "!") and LPT (no space after "open"); the Chinese
// text is the standard one for every command.
BiText OpenFailedTextFor(QuickCommand command)
{
    BiText text = OpenFailedText();
    const bool resetOrClear = command == QuickCommand::Reset || command == QuickCommand::ClearError;
    if (!resetOrClear)
        return text;
    if (PortKind == PortCom)
        text.en = QStringLiteral("Can't open ") + PortLabel() + QStringLiteral(" port");
    else if (PortKind == PortLpt)
        text.en = QStringLiteral("Can't openLPT") + QString::number(LPTInfor.PortNumber) + QStringLiteral(" port!");
    return text;
}

} // namespace

void RunQuickCommand(QuickCommand command, QWidget *parent)
{
    if (PortKind == PortNone) {
        const BiText text = NoPortText();
        OutputError(text.en, text.cn, parent);
        return;
    }
    if (command == QuickCommand::BundlerPresent || command == QuickCommand::BundlerRetract)
        return; // the presenter commands send nothing

    WaitCursor cursor;
    if (!OpenPrinterPort()) {
        cursor.restore(); // the box is shown with the arrow
        const BiText text = OpenFailedTextFor(command);
        OutputError(text.en, text.cn, DiagnosisText(CurrentPortFacts()), parent);
        return;
    }

    const bool written = SendPrinterCommand(PortKind, HandleOfCurrentKind(), MenuCommand(command));
    // Closed before a failure is shown, so the port is not held while the box is open.
    ClosePrinterPort();
    cursor.restore();
    if (!written) {
        const BiText text = WriteFailedText();
        OutputError(text.en, text.cn, parent);
    }
}

} // namespace veltar
