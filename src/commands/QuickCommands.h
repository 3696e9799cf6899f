#pragma once
// One-shot printer commands: the byte sequences of the Test menu and of the
// console's command buttons. The runner behind the menu items is
// commands/QuickCommandRunner.h.
//
// A command is plain data: the bytes sent on COM and LPT, and for USB either
// the same bytes or a special command code given to SendSpecCommand instead.

#include <cstdint>
#include <span>

namespace veltar {

struct PrinterCommand {
    std::span<const std::uint8_t> bytes; // COM and LPT; USB too when usbSpecCode is 0
    int usbSpecCode = 0;                 // USB: SendSpecCommand(handle, code) instead of the bytes
};

namespace commandbytes {
inline constexpr std::uint8_t Reset[] = {0x10, 0x04, 0x0A};      // DLE EOT LF
inline constexpr std::uint8_t ClearError[] = {0x10, 0x04, 0x0B}; // DLE EOT VT
inline constexpr std::uint8_t FeedPaper[] = {0x0A};              // LF
inline constexpr std::uint8_t MenuCut[] = {0x1B, 0x69, 0x0A};    // ESC "i" LF
inline constexpr std::uint8_t ButtonCut[] = {0x1B, 0x69};        // ESC "i", no line feed
inline constexpr std::uint8_t SelfTest[] = {0x1D, 0x28, 0x41, 0x02, 0x00, 0x02, 0x02, 0x00}; // GS ( A
} // namespace commandbytes

inline constexpr int UsbResetCode = 0xC0;
inline constexpr int UsbClearErrorCode = 0xC1;

// The items of the Test menu, from "Reset Printer" to "Retract".
enum class QuickCommand { Reset, ClearError, FeedPaper, Cut, BundlerPresent, BundlerRetract };
// The command buttons of the console.
enum class ConsoleCommand { Reset, ClearError, FeedPaper, Cut, SelfTest };

// What a menu item sends. The Bundler items send nothing (no bytes, no code).
constexpr PrinterCommand MenuCommand(QuickCommand command)
{
    switch (command) {
    case QuickCommand::Reset: return {commandbytes::Reset, UsbResetCode};
    case QuickCommand::ClearError: return {commandbytes::ClearError, UsbClearErrorCode};
    case QuickCommand::FeedPaper: return {commandbytes::FeedPaper, 0};
    case QuickCommand::Cut: return {commandbytes::MenuCut, 0};
    case QuickCommand::BundlerPresent:
    case QuickCommand::BundlerRetract: break;
    }
    return {};
}

// What a console button sends on the port the console keeps open.
constexpr PrinterCommand ConsoleButtonCommand(ConsoleCommand command)
{
    switch (command) {
    case ConsoleCommand::Reset: return {commandbytes::Reset, UsbResetCode};
    case ConsoleCommand::ClearError: return {commandbytes::ClearError, UsbClearErrorCode};
    case ConsoleCommand::FeedPaper: return {commandbytes::FeedPaper, 0};
    case ConsoleCommand::Cut: return {commandbytes::ButtonCut, 0};
    case ConsoleCommand::SelfTest: return {commandbytes::SelfTest, 0};
    }
    return {};
}

// Sends a command over an open handle of the port kind (0 COM, 1 LPT, 2 USB).
// True on success; a special command counts as failed when SendSpecCommand gives 0.
bool SendPrinterCommand(int kind, int handle, const PrinterCommand &command);

} // namespace veltar
