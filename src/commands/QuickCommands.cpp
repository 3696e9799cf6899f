/*
 * Sends a command that has a USB code as a device request, given a handle above 0, and otherwise
 * its plain bytes.
 */
#include "commands/QuickCommands.h"

#include "link/PrinterLink.h"
#include "usb/QxUsbInt.h"

namespace veltar {

bool SendPrinterCommand(int kind, int handle, const PrinterCommand &command)
{
    if (kind == PortUsb && command.usbSpecCode != 0)
        return handle > 0 && SendSpecCommand(handle, command.usbSpecCode) != 0;
    return SendToPrinter(kind, handle, command.bytes.data(), int(command.bytes.size()));
}

} // namespace veltar
