/*
 * Carries out one typed command line on the virtual printer and words the answer.
 * applyControlCommand splits the line at white space and tries the commands in a fixed order: help
 * and quit, the sensor commands, the status bits of the table, the words with helpers of their
 * own, and last the simulated faults. The first match answers, and a word that matches nothing is
 * refused. Faults are fetched as a copy, changed and set back whole, so the ones not named keep
 * their values. The commands handled here check their arguments before they change the printer.
 */
#include "sim/ControlCommand.h"

#include "sim/EscPosInterpreter.h"
#include "sim/PrinterEngine.h"
#include "sim/ReceiptStore.h"
#include "sim/Sensors.h"

#include <climits>
#include <cmath>
#include <optional>
#include <sstream>
#include <vector>

namespace sim {

namespace {

// The pair of numbers goes to setStatusBit as it stands. rollCommand clears paper end with the
// same 1 and 2 written out, so a change to that row has to be made there too.
struct StatusBit {
    const char *name;
    int byteIndex;
    int bit;
};

constexpr StatusBit statusBits[] = {
    {"paper-end", 1, 2}, {"near-end", 1, 0},      {"head-up", 1, 1},
    {"jam", 1, 4},       {"presenter-jam", 2, 2}, {"tph-hot", 1, 3},
};

// Writes `on` just when the word is one of the four known; the comparison is case-sensitive, so
// "ON" is refused.
bool parseOnOff(const std::string &word, bool &on)
{
    if (word == "on" || word == "1") {
        on = true;
        return true;
    }
    if (word == "off" || word == "0") {
        on = false;
        return true;
    }
    return false;
}

} // namespace

// On failure `value` keeps what the caller put there; receiptCommand relies on defaults set
// beforehand. A leading plus sign passes, and in base 16 so does a 0x prefix, because std::stol
// takes both.
bool parseNumber(const std::string &word, int base, int max, int &value)
{
    if (word.empty())
        return false;
    std::size_t used = 0;
    long v = 0;
    try {
        v = std::stol(word, &used, base);
    } catch (...) {
        // std::stol throws when the word has no digits at all, and when the number does not fit a
        // long; both count as a plain refusal.
        return false;
    }
    // stol stops at the first character it cannot use: "12x" gives 12 with used = 2 against a
    // length of 3, and is refused here.
    if (used != word.size() || v < 0 || v > max)
        return false;
    value = static_cast<int>(v);
    return true;
}

namespace {

std::string statusText(const VirtualPrinter &printer)
{
    const auto s = printer.status();
    return "status " + hexText(s.data(), s.size());
}

std::string faultsText(const Faults &f)
{
    std::ostringstream out;
    out << "faults silent=" << (f.silent ? "on" : "off") << " short=" << f.answerShortBy
        << " late=" << f.answerLateMs << " garble=" << (f.garble ? "on" : "off")
        << " drop=" << (f.lineDropped ? "on" : "off") << " hold-cts=" << (f.holdCts ? "on" : "off");
    return out.str();
}

// "stream <n>": n bytes (00, 01, ... FF, 00, ...) sent on the serial line unasked.
ControlResult streamCommand(VirtualPrinter &printer, const std::vector<std::string> &words)
{
    int count = 0;
    if (words.size() != 2 || !parseNumber(words[1], 10, 100'000'000, count))
        return controlFailure("stream needs a byte count");
    printer.streamOnSerial(static_cast<std::size_t>(count));
    return {true, false, "streaming " + words[1] + " bytes on the serial line"};
}

// The serial line's own settings: data length and reply delay.
std::optional<ControlResult> applyLineCommand(VirtualPrinter &printer, const std::string &cmd,
                                              const std::vector<std::string> &words)
{
    // An empty result means the word is not one of these, and the caller goes on looking.
    // "dropped" with an argument also ends that way and is reported as an unknown command.
    int n = 0;
    if (cmd == "data-bits") {
        // parseNumber checks the upper bound alone, so the lower one is tested here, after n has
        // been written.
        if (words.size() != 2 || !parseNumber(words[1], 10, 8, n) || n < 7)
            return controlFailure("data-bits needs 7 or 8");
        printer.setSerialDataBits(n);
        return ControlResult{true, false, "data-bits " + std::to_string(printer.serialDataBits())};
    }
    if (cmd == "reply-delay") {
        if (words.size() != 2 || !parseNumber(words[1], 10, 60'000, n))
            return controlFailure("reply-delay needs a number of ms");
        printer.setReplyDelayMs(n);
        return ControlResult{true, false, "reply-delay " + std::to_string(printer.replyDelayMs())};
    }
    if (cmd == "dropped" && words.size() == 1)
        return ControlResult{true, false, "dropped " + std::to_string(printer.serialBytesDropped()) + " bytes"};
    return std::nullopt;
}

// Longest wait of "receipt wait".
constexpr int MaxReceiptWaitMs = 60'000;

// "receipt 3 cut 812 bytes serial 640x1210 dots 203 dpi fate presented"
std::string receiptText(const VirtualPrinter &printer, const Receipt &r)
{
    // Scripts read this line, so the order of its parts matters. The file part comes last because
    // it is there only when the printer has an output directory.
    std::ostringstream out;
    out << "receipt " << r.number << " " << endName(r.end) << " " << r.byteCount << " bytes "
        << lineName(r.line) << " " << r.image.width() << "x" << r.image.height() << " dots " << r.dpi
        << " dpi fate " << (r.fate.empty() ? "none" : r.fate) << " skipped " << r.skippedCount;
    const std::string dir = printer.paperOutDir();
    if (!dir.empty())
        out << " file " << dir << "/" << ReceiptStore::baseName(r.number) << ".png";
    return out.str();
}

// "receipt": the last receipt; "receipt wait <n> [ms]": waits until receipt n is finished.
ControlResult receiptCommand(VirtualPrinter &printer, const std::vector<std::string> &words)
{
    // The wait blocks the caller for up to waitMs. There are three outcomes: the receipt's text, a
    // timeout, or a receipt that was finished but has since left the list.
    if (words.size() == 1) {
        const auto r = printer.lastReceipt();
        return {true, false, r ? receiptText(printer, *r) : std::string("receipt none")};
    }
    int number = 0;
    int waitMs = 10'000;
    // The tests run from left to right, so words[2] and words[3] are read only once the word count
    // allows it. Number 0 needs its own test because parseNumber accepts it.
    if (words[1] != "wait" || words.size() < 3 || words.size() > 4 || !parseNumber(words[2], 10, INT32_MAX, number) ||
        number < 1 || (words.size() == 4 && !parseNumber(words[3], 10, MaxReceiptWaitMs, waitMs)))
        return controlFailure("receipt takes nothing, or wait <number> [ms up to 60000]");
    if (!printer.waitForReceipt(static_cast<std::uint64_t>(number), waitMs))
        return controlFailure("no receipt " + words[2] + " within " + std::to_string(waitMs) + " ms");
    // The wait only says that the receipt is finished; its contents are looked up by number among
    // those the printer still holds.
    for (const auto &r : printer.receipts())
        if (r->number == static_cast<std::uint64_t>(number))
            return {true, false, receiptText(printer, *r)};
    return controlFailure("receipt " + words[2] + " is no longer kept");
}

// "roll <mm>" loads a roll with that much paper left (clearing paper end); "roll endless".
ControlResult rollCommand(VirtualPrinter &printer, const std::vector<std::string> &words)
{
    // Stays 0 for "endless", where parseNumber is not reached.
    int mm = 0;
    if (words.size() == 1) {
        const double left = printer.paperLeftMm();
        return {true, false, left < 0 ? std::string("roll endless") : "roll " + std::to_string(std::lround(left)) + " mm"};
    }
    if (words.size() != 2 || (words[1] != "endless" && !parseNumber(words[1], 10, 1'000'000, mm)))
        return controlFailure("roll needs a length in mm or endless");
    // A negative length stands for an endless roll, here as in the query above.
    printer.setPaperLeftMm(words[1] == "endless" ? -1.0 : mm);
    // "roll 0" puts in a roll without paper, so paper end is left as it is; "roll 500" or "roll
    // endless" clears it.
    if (words[1] == "endless" || mm > 0)
        printer.setStatusBit(1, 2, false);
    return {true, false, words[1] == "endless" ? std::string("roll endless") : "roll " + words[1] + " mm"};
}

std::string downloadText(const VirtualPrinter &printer)
{
    return "download " + std::to_string(printer.downloadSize()) + " bytes sha256 " + printer.downloadSha256();
}

} // namespace

// The limits are written out in this text: 60000 repeats MaxReceiptWaitMs and 10000 the default in
// receiptCommand, so they have to be changed together. The sensor commands bring their own lines
// through sensorHelp().
std::string controlHelp()
{
    return "commands:\n"
           "  paper-end on|off      near-end on|off      head-up on|off\n"
           "  jam on|off            presenter-jam on|off tph-hot on|off\n"
           "  state <hex code>      working state 00..1F (status byte 3)\n"
           "  status <b1> <b2> <b3> <b4>   all four status bytes, hex\n"
           "  silent on|off         short <n>            late <ms>\n"
           "  garble on|off         drop on|off          hold-cts on|off\n"
           "  stream <n>            sends n bytes on the serial line unasked\n"
           "  data-bits 7|8         serial data length   reply-delay <ms>  (20 at start)\n"
           "  dropped               bytes lost at the host (--uart)\n"
           "  download              size and SHA-256 of the latest transfer of data\n"
           "  download clear        forgets it\n"
           "  receipt               the last receipt printed (number, how it ended, size, file)\n"
           "  receipt wait <n> [ms] waits for receipt n (up to 60000 ms, 10000 when not given)\n"
           "  take                  the customer takes the receipt in the presenter\n"
           "  roll <mm>|endless     paper left on the roll (endless at start); loading clears paper end\n"
           "  help                  quit\n" + sensorHelp();
}

ControlResult applyControlCommand(VirtualPrinter &printer, const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (words.empty())
        return {true, false, {}};
    // A reference into `words`, which therefore must not grow or shrink from here on.
    const std::string &cmd = words[0];
    const std::size_t args = words.size() - 1;

    if (cmd == "help" && args == 0)
        return {true, false, controlHelp()};
    if (cmd == "quit" && args == 0)
        return {true, true, "bye"};
    // Asked before the table and the words below, so a word that the sensor commands accept never
    // reaches them.
    if (std::optional<ControlResult> sensors = applySensorCommand(printer, words))
        return *sensors;

    for (const auto &sb : statusBits) {
        if (cmd != sb.name)
            continue;
        bool on = false;
        if (args != 1 || !parseOnOff(words[1], on))
            return controlFailure(cmd + " needs on or off");
        printer.setStatusBit(sb.byteIndex, sb.bit, on);
        return {true, false, statusText(printer)};
    }
    if (cmd == "stream")
        return streamCommand(printer, words);
    if (cmd == "receipt")
        return receiptCommand(printer, words);
    if (cmd == "roll")
        return rollCommand(printer, words);
    if (cmd == "take" && args == 0)
        return printer.takeReceipt() ? ControlResult{true, false, "taken"}
                                     : controlFailure("no receipt in the presenter");
    if (cmd == "download") {
        if (args == 1 && words[1] == "clear")
            printer.clearDownload();
        else if (args != 0)
            return controlFailure("download takes nothing or clear");
        return {true, false, downloadText(printer)};
    }
    if (cmd == "state") {
        int code = 0;
        if (args != 1 || !parseNumber(words[1], 16, 0x1F, code))
            return controlFailure("state needs a hex code 00..1F");
        auto s = printer.status();
        // The code takes the low five bits and the upper three stay: with the byte at A5, "state
        // 03" gives A0 | 03 = A3.
        s[2] = static_cast<std::uint8_t>((s[2] & 0xE0) | code);
        printer.setStatus(s);
        return {true, false, statusText(printer)};
    }
    if (cmd == "status") {
        std::array<std::uint8_t, 4> s{};
        if (args != 4)
            return controlFailure("status needs four hex bytes");
        // All four bytes are parsed before setStatus is called, so a bad third byte does not leave
        // half a status behind.
        for (std::size_t i = 0; i < 4; ++i) {
            int v = 0;
            if (!parseNumber(words[i + 1], 16, 0xFF, v))
                return controlFailure("not a hex byte: " + words[i + 1]);
            s[i] = static_cast<std::uint8_t>(v);
        }
        printer.setStatus(s);
        return {true, false, statusText(printer)};
    }

    if (const auto line = applyLineCommand(printer, cmd, words))
        return *line;

    Faults f = printer.faults();
    bool on = false;
    int n = 0;
    if (cmd == "short" || cmd == "late") {
        // The upper limit depends on the word: 1,000,000 for short, and 600,000 ms, which is ten
        // minutes, for late.
        if (args != 1 || !parseNumber(words[1], 10, cmd == "short" ? 1'000'000 : 600'000, n))
            return controlFailure(cmd + " needs a number");
        (cmd == "short" ? f.answerShortBy : f.answerLateMs) = n;
    } else if (cmd == "silent" || cmd == "garble" || cmd == "drop" || cmd == "hold-cts") {
        // The chain below ends in holdCts without a test of its own, so a word added to this
        // condition needs its own link there, or it would switch hold-cts.
        if (args != 1 || !parseOnOff(words[1], on))
            return controlFailure(cmd + " needs on or off");
        (cmd == "silent" ? f.silent : cmd == "garble" ? f.garble : cmd == "drop" ? f.lineDropped : f.holdCts) = on;
    } else {
        return controlFailure("unknown command \"" + cmd + "\" (try help)");
    }
    printer.setFaults(f);
    return {true, false, faultsText(f)};
}

} // namespace sim
