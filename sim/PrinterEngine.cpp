/*
 * Turns a byte stream into commands, state changes and reply bytes. feed appends the new bytes to
 * the line's own buffer and walks it: parseOne decides what starts at a position and how long it
 * is, and execute carries out a complete command. An incomplete tail stays in the buffer for the
 * next feed. Replies of several commands in one feed are joined in their order of arrival.
 * Parameters, status, data length and counters are shared by the lines, so a write on one line is
 * seen by a query on another.
 */
#include "sim/PrinterEngine.h"

#include "link/Keys.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr std::uint8_t LF = 0x0A;
constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t FS = 0x1C;
constexpr std::uint8_t GS = 0x1D;

// Fixed lengths of the commands with a parameter block.
constexpr std::size_t ParameterWriteLength = 9;  // 1B 73 KEY(4) lo hi n
constexpr std::size_t DataLengthSwitchLength = 8; // 1C KEY(6) b
// The payload length is in the last two of these bytes, so it can't be known until all five are
// there.
constexpr std::size_t FunctionHeaderLength = 5;   // 1D 28 41 pL pH

std::size_t lineIndex(Line line) { return static_cast<std::size_t>(line); }

std::string hex2(unsigned value)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", value & 0xFF);
    return buf;
}

std::string hex4(unsigned value)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", value & 0xFFFF);
    return buf;
}

} // namespace

std::string hexText(const std::uint8_t *data, std::size_t count)
{
    std::string out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            out += ' ';
        out += hex2(data[i]);
    }
    return out;
}

PrinterEngine::PrinterEngine(Model model) : m_model(model)
{
    setModel(model);
    m_ad = {0x2E, 0x26, 0x7A, 0xB4, 0x1E, 0x18, 0x1C, 0x22, 0x41};
    m_markSamples = defaultMarkSamples();
}

// Replaces the whole parameter map, so values written earlier are lost, and so are a name or
// version set by hand. Status bytes, counters, data length and half-received commands stay as they
// are.
void PrinterEngine::setModel(Model model)
{
    m_model = model;
    m_parameters = factoryParameters(model);
    m_name = model == Model::P422 ? "KRX-415" : "KRX-410";
    m_version = m_name + " V1.08";
}

std::map<int, std::uint16_t> PrinterEngine::factoryParameters(Model model)
{
    std::map<int, std::uint16_t> p{
        {22, 2},    // baud rate code: 38400
        {65, 0},    // flow control: DTR/DSR
        {23, 8},    // data bits
        {25, 1},    // stop bits
        {27, 0},    // parity: none
        {6, 150},   // print speed, mm/s
        {2, 110},   // darkness
        {18, 0},    // paper type: receipt
        {67, 0},    // stop printing on paper near end
        {84, 1},    // alarm on paper near end
        {48, 1},    // auto cutter on
        {89, 0},    // beeper off
        {20, 0},    // CR command disabled
        {62, 1},    // presenter enabled
        {96, 0},    // paper out mode: retract
        {43, 100},  // feed lines in mark mode
        {60, 10},   // presenter wait time, s
        {120, 200}, // autoloading time, 10 ms
        {82, 60},   // autoloading speed, mm/s
        {102, 0},
        {208, 0},   // resolution: 203 dpi
        {MarkThresholdParameter, 0x40},
        {ManualCalibrationParameter, 0},
    };
    // On the other model 183 and 184 are absent, and a query for them returns FF FF until a write
    // creates them.
    if (model == Model::P422) {
        p[183] = 1;      // LED control mode: driver control
        p[184] = 0x0101; // LED light time (lo) and extinct time (hi), 20 ms units
    }
    return p;
}

std::vector<std::uint8_t> PrinterEngine::defaultMarkSamples()
{
    // 2001 bytes: a header, then 250 mm at 8 samples per mm. Paper reads
    // about 0.5 V, the mark (mm 40 to 47) about 3.8 V; a little ripple keeps
    // Max and Min of a millimetre apart, as a real sensor does.
    std::vector<std::uint8_t> s(2001);
    s[0] = 0x02;
    // Sample i belongs to millimetre (i - 1) / 8, so the mark covers samples 321 to 384. Paper
    // runs from 0x18 to 0x20 and the mark from 0xC0 to 0xCA; the multipliers make the 8 samples of
    // a millimetre all differ.
    for (std::size_t i = 1; i < s.size(); ++i) {
        const std::size_t mm = (i - 1) / 8;
        const bool mark = mm >= 40 && mm < 48;
        s[i] = static_cast<std::uint8_t>(mark ? 0xC0 + (i * 5) % 11 : 0x18 + (i * 7) % 9);
    }
    return s;
}

// Skips the header byte, whose 0x02 would otherwise become the minimum. The default samples give
// (0x18 + 0xCA) / 2 = 0x71. With no sample after the header the result is 0x40, the factory value.
std::uint8_t PrinterEngine::thresholdFor(const std::vector<std::uint8_t> &samples)
{
    if (samples.size() < 2)
        return 0x40;
    const auto [lo, hi] = std::minmax_element(samples.begin() + 1, samples.end());
    return static_cast<std::uint8_t>((*lo + *hi) / 2);
}

// Looks up with find, because operator[] would create the missing entry. A stored 0xFFFF looks the
// same as a missing parameter here; hasParameter tells them apart.
std::uint16_t PrinterEngine::parameter(int number) const
{
    auto it = m_parameters.find(number);
    return it == m_parameters.end() ? 0xFFFF : it->second;
}

// Bytes are counted from 1 and bits from 0: (1, 2) changes mask 0x04 in m_status[0]. Positions out
// of range are ignored.
void PrinterEngine::setStatusBit(int byteIndex, int bit, bool on)
{
    if (byteIndex < 1 || byteIndex > 4 || bit < 0 || bit > 7)
        return;
    auto &b = m_status[static_cast<std::size_t>(byteIndex - 1)];
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    b = on ? static_cast<std::uint8_t>(b | mask) : static_cast<std::uint8_t>(b & ~mask);
}

// Parameters, status bytes and the serial data length survive a reset. The pending buffers must
// not be cleared here, since feed is still walking one of them when the reset arrives as a
// command.
void PrinterEngine::reset()
{
    ++m_resets;
    m_autoStatus = false;
}

// Touches these two bits alone; paper end, byte 1 bit 2, remains set.
void PrinterEngine::clearError()
{
    setStatusBit(1, 4, false); // cutter error / paper jam
    setStatusBit(2, 2, false); // presenter paper jam
}

// Needs pos inside the buffer and changes nothing but length. For Command, length is the full
// size; Data and Ignore cover a single byte, so after an unknown escape such as 1B 61 the 61 is
// looked at afresh. On NeedMore the caller must not consume anything.
PrinterEngine::Parse PrinterEngine::parseOne(const std::vector<std::uint8_t> &buf, std::size_t pos,
                                             std::size_t &length) const
{
    const std::size_t avail = buf.size() - pos;
    const std::uint8_t b = buf[pos];
    auto need = [&](std::size_t n) {
        length = n;
        return avail >= n ? Parse::Command : Parse::NeedMore;
    };
    length = 1;
    switch (b) {
    // Dropped without ending a run of print data: 41 00 42 is reported as one run of 2 bytes.
    case 0x00:
        return Parse::Ignore;
    case LF:
        return Parse::Command;
    case ESC:
        if (avail < 2)
            return Parse::NeedMore;
        switch (buf[pos + 1]) {
        case 0x69: // cut; a line feed sent with it is part of the command
            // Does not wait for a third byte, so the cut happens at once. A 0A that comes with the
            // next feed counts as a line feed of its own.
            length = (avail >= 3 && buf[pos + 2] == LF) ? 3 : 2;
            return Parse::Command;
        case 0x40:
            return need(2);
        case 0x6A:
            return need(3);
        case 0x73:
            return need(ParameterWriteLength);
        default:
            return Parse::Data;
        }
    case DLE:
        if (avail < 2)
            return Parse::NeedMore;
        if (buf[pos + 1] != 0x04)
            return Parse::Data;
        return need(3);
    case GS:
        if (avail < 2)
            return Parse::NeedMore;
        switch (buf[pos + 1]) {
        case 0x61:
        case 0x49:
            return need(3);
        case 0x28:
            if (avail < FunctionHeaderLength)
                return need(FunctionHeaderLength);
            // The length is low byte first: 1D 28 41 02 00 02 02 has 2 payload bytes and is 5 + 2
            // = 7 long. The whole payload is awaited, up to 65535 bytes, and later bytes on the
            // line wait behind it.
            return need(FunctionHeaderLength + (buf[pos + 3] | (buf[pos + 4] << 8)));
        default:
            return Parse::Data;
        }
    case FS:
        // Only the data-length switch is the printer's own; FS & and the
        // other FS print commands are print data.
        if (avail < 2)
            return Parse::NeedMore;
        // One key byte is enough to claim the sequence as a switch. The full key is compared in
        // execute, so a mismatch further on uses up all 8 bytes and is refused there, not printed.
        if (buf[pos + 1] != veltar::DataLengthKey[0])
            return Parse::Data;
        return need(DataLengthSwitchLength);
    default:
        return Parse::Data;
    }
}

// Relies on parseOne having confirmed the full length, so the fixed offsets are read without
// checks. Output is appended to reply, which may already hold answers to earlier commands.
void PrinterEngine::execute(const std::uint8_t *cmd, std::size_t length, std::vector<std::uint8_t> &reply,
                            std::string &name)
{
    auto appendText = [&](const std::string &text) {
        reply.insert(reply.end(), text.begin(), text.end());
        reply.push_back(0x00);
    };
    switch (cmd[0]) {
    case LF:
        ++m_feeds;
        name = "feed";
        return;
    case ESC:
        switch (cmd[1]) {
        case 0x69:
            ++m_cuts;
            name = "cut";
            return;
        case 0x40:
            name = "initialise";
            return;
        case 0x6A: {
            // Low byte first: a print speed of 150 is sent as 96 00.
            const std::uint16_t v = parameter(cmd[2]);
            reply.push_back(static_cast<std::uint8_t>(v & 0xFF));
            reply.push_back(static_cast<std::uint8_t>(v >> 8));
            name = "parameter query " + std::to_string(cmd[2]);
            return;
        }
        case 0x73: {
            const int number = cmd[8];
            // Bytes 2 to 5 hold the key, 6 and 7 the value and 8 the number. A wrong key leaves
            // the parameters untouched and gets no reply; the refusal shows in the command's name
            // alone.
            if (!std::equal(veltar::EepromWriteKey.begin(), veltar::EepromWriteKey.end(), cmd + 2)) {
                name = "parameter write " + std::to_string(number) + " refused: wrong key";
                return;
            }
            // Low byte first: 2C 01 gives 300, logged as 012Ch. The number is not checked against
            // the model, so a write to an absent one creates it.
            const auto value = static_cast<std::uint16_t>(cmd[6] | (cmd[7] << 8));
            m_parameters[number] = value;
            name = "parameter write " + std::to_string(number) + " = " + std::to_string(value) + " (" +
                   hex4(value) + "h)";
            return;
        }
        }
        break;
    case DLE:
        // parseOne has already required 04 as the second byte. An unknown third byte is used up
        // without a reply.
        switch (cmd[2]) {
        case 0x0A:
            reset();
            name = "reset";
            return;
        case 0x0B:
            clearError();
            name = "clear error";
            return;
        case 0x30:
            reply.insert(reply.end(), m_ad.begin(), m_ad.end());
            name = "AD query";
            return;
        default:
            name = "real-time request (ignored)";
            return;
        }
    case GS:
        switch (cmd[1]) {
        case 0x61:
            m_autoStatus = cmd[2] != 0;
            if (m_autoStatus) {
                reply.insert(reply.end(), m_status.begin(), m_status.end());
                name = "status query";
            } else {
                name = "automatic status off";
            }
            return;
        case 0x49:
            if (cmd[2] == 0x44) {
                appendText(m_version);
                name = "firmware version query";
            } else if (cmd[2] == 0x99) {
                appendText(m_name);
                name = "printer name query";
            } else {
                name = "identity query (ignored)";
            }
            return;
        case 0x28: {
            const std::size_t dataLength = length - FunctionHeaderLength;
            const std::uint8_t *data = cmd + FunctionHeaderLength;
            name = "function (ignored)";
            // The length is tested before data[0] is read, because a function may come without any
            // payload. The name set above holds for these early returns.
            if (cmd[2] != 0x41 || dataLength != 2 || data[0] != 0x02)
                return;
            if (data[1] == 0x02) {
                ++m_selfTests;
                name = "self test";
            } else if (data[1] == 0x04) {
                name = "mark feed";
            } else if (data[1] == 0x07) {
                ++m_calibrations;
                reply.insert(reply.end(), m_markSamples.begin(), m_markSamples.end());
                // The samples are sent whatever their number, but the threshold changes only when
                // one follows the header; otherwise the old value stays.
                if (m_markSamples.size() >= 2)
                    m_parameters[MarkThresholdParameter] = thresholdFor(m_markSamples);
                name = "mark calibration: " + std::to_string(m_markSamples.size()) + " samples sent";
            }
            return;
        }
        }
        break;
    case FS: {
        const int bits = cmd[7];
        // The key is judged before the bit count. Both refusals keep the current length, so
        // m_dataBits is never anything but 7 or 8.
        if (!std::equal(veltar::DataLengthKey.begin(), veltar::DataLengthKey.end(), cmd + 1)) {
            name = "data length switch refused: wrong key";
        } else if (bits != 7 && bits != 8) {
            name = "data length switch refused: " + std::to_string(bits) + " bits";
        } else {
            m_dataBits = bits;
            name = "data length " + std::to_string(bits) + " bits";
        }
        return;
    }
    }
    // Reached by the breaks above, for a second byte that has no case. parseOne passes no such
    // command, so landing here means a command was added there but not here.
    name = "unknown command";
}

// A command may be spread over several calls: 41 1B reports one byte of print data and keeps the
// 1B, and a following 40 completes "initialise".
std::vector<std::uint8_t> PrinterEngine::feed(Line line, const std::uint8_t *data, std::size_t count,
                                              std::vector<RecognisedCommand> *commands)
{
    std::vector<std::uint8_t> reply;
    auto &buf = m_pending[lineIndex(line)];
    buf.insert(buf.end(), data, data + count);

    std::vector<std::uint8_t> printData;
    auto flushData = [&] {
        if (printData.empty())
            return;
        if (commands)
            commands->push_back({printData, "print data (" + std::to_string(printData.size()) + " bytes)"});
        printData.clear();
    };

    std::size_t pos = 0;
    while (pos < buf.size()) {
        std::size_t length = 1;
        const Parse kind = parseOne(buf, pos, length);
        // Everything from pos on stays buffered, and parsing starts at this same byte when more
        // arrives.
        if (kind == Parse::NeedMore)
            break;
        if (kind == Parse::Data) {
            printData.push_back(buf[pos]);
        } else if (kind == Parse::Command) {
            // Collected print data is reported before the command that ended it, so `commands`
            // keeps the order of the stream.
            flushData();
            std::string name;
            execute(buf.data() + pos, length, reply, name);
            if (commands)
                commands->push_back({{buf.begin() + static_cast<std::ptrdiff_t>(pos),
                                      buf.begin() + static_cast<std::ptrdiff_t>(pos + length)},
                                     name});
        }
        pos += length;
    }
    // Print data is not held back for the next call, so a run split over two feeds appears as two
    // entries.
    flushData();
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(pos));
    return reply;
}

} // namespace sim
