#pragma once
/*
 * The printer's protocol, without any I/O: bytes in, reply bytes out, and the
 * printer's state (status bytes, EEPROM parameters, AD readings, identity,
 * serial data length, black-mark samples, command counters).
 *
 * Each line (serial, parallel, USB) has its own parse buffer, so a command
 * split across several feeds is completed by the later ones; all lines share
 * one printer state. Not thread-safe: the owner serialises calls.
 *
 * Commands (hex):
 *   0A                      line feed
 *   1B 69 [0A]              cut (a 0A arriving together with it belongs to the cut)
 *   1B 40                   initialise
 *   1B 6A n                 parameter query -> value of n, low byte first (FF FF unknown)
 *   1B 73 KEY(4) lo hi n    parameter write (wrong key: ignored)
 *   1C KEY(6) b             serial data length 7 or 8 (wrong key or length: ignored;
 *                           only 1C followed by the key's first byte is taken for it)
 *   10 04 0A / 0B / 30      reset / clear error / AD query -> 9 readings
 *   1D 61 n                 automatic status: n != 0 -> 4 status bytes at once
 *   1D 49 44 / 99           firmware version / printer name, each ending in 00
 *   1D 28 41 pL pH data     function: 02 02 self test, 02 04 mark feed,
 *                           02 07 mark calibration -> sample stream
 *   00                      ignored outside commands
 * Everything else is print data.
 */

#include "sim/VirtualPrinter.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct RecognisedCommand {
    std::vector<std::uint8_t> bytes;
    std::string name; // "feed", "status query", "print data (12 bytes)", ...
};

class PrinterEngine {
public:
    explicit PrinterEngine(Model model = Model::W904II);

    // Feeds bytes received on a line and returns the printer's reply to them.
    // Every recognised command (and every run of print data) is appended to
    // `commands` when given.
    std::vector<std::uint8_t> feed(Line line, const std::uint8_t *data, std::size_t count,
                                   std::vector<RecognisedCommand> *commands = nullptr);
    std::vector<std::uint8_t> feed(Line line, const std::vector<std::uint8_t> &data,
                                   std::vector<RecognisedCommand> *commands = nullptr)
    {
        return feed(line, data.data(), data.size(), commands);
    }

    // Forgets a command of the line cut short (its connection ended).
    void clearPending(Line line) { m_pending[static_cast<std::size_t>(line)].clear(); }

    // The two commands that USB sends as control requests.
    void reset();
    void clearError();

    Model model() const { return m_model; }
    // Switches to the other model with its factory parameters and identity.
    void setModel(Model model);

    std::array<std::uint8_t, 4> status() const { return m_status; }
    void setStatus(const std::array<std::uint8_t, 4> &bytes) { m_status = bytes; }
    void setStatusBit(int byteIndex, int bit, bool on);
    bool automaticStatus() const { return m_autoStatus; }

    std::array<std::uint8_t, 9> adReadings() const { return m_ad; }
    void setAdReadings(const std::array<std::uint8_t, 9> &raw) { m_ad = raw; }

    // 0xFFFF for a parameter the model does not have.
    std::uint16_t parameter(int number) const;
    bool hasParameter(int number) const { return m_parameters.count(number) != 0; }
    void setParameter(int number, std::uint16_t value) { m_parameters[number] = value; }
    const std::map<int, std::uint16_t> &parameters() const { return m_parameters; }

    std::string firmwareVersion() const { return m_version; }
    void setFirmwareVersion(const std::string &text) { m_version = text; }
    std::string printerName() const { return m_name; }
    void setPrinterName(const std::string &text) { m_name = text; }
    int serialDataBits() const { return m_dataBits; }
    // Start value of the serial data length (7 or 8; others are ignored).
    void setSerialDataBits(int bits)
    {
        if (bits == 7 || bits == 8)
            m_dataBits = bits;
    }

    const std::vector<std::uint8_t> &markSamples() const { return m_markSamples; }
    void setMarkSamples(const std::vector<std::uint8_t> &samples) { m_markSamples = samples; }
    // The stream a printer with factory paper sends: a header byte, then 8
    // samples per millimetre; paper, a black mark, paper.
    static std::vector<std::uint8_t> defaultMarkSamples();
    // The threshold a calibration over these samples sets: half-way between
    // the paper and the mark level.
    static std::uint8_t thresholdFor(const std::vector<std::uint8_t> &samples);

    // Factory EEPROM parameters of a model.
    static std::map<int, std::uint16_t> factoryParameters(Model model);

    int feedCount() const { return m_feeds; }
    int cutCount() const { return m_cuts; }
    int resetCount() const { return m_resets; }
    int selfTestCount() const { return m_selfTests; }
    int calibrationCount() const { return m_calibrations; }

    // Parameter numbers of the EEPROM write and query commands.
    static constexpr int MarkThresholdParameter = 57;
    static constexpr int ManualCalibrationParameter = 76;

private:
    // Result of looking at the start of a line's buffer.
    enum class Parse { NeedMore, Command, Data, Ignore };
    Parse parseOne(const std::vector<std::uint8_t> &buf, std::size_t pos, std::size_t &length) const;
    void execute(const std::uint8_t *cmd, std::size_t length, std::vector<std::uint8_t> &reply,
                 std::string &name);

    Model m_model;
    std::array<std::vector<std::uint8_t>, LineCount> m_pending; // per line
    std::array<std::uint8_t, 4> m_status{};
    std::array<std::uint8_t, 9> m_ad{};
    std::map<int, std::uint16_t> m_parameters;
    std::string m_version;
    std::string m_name;
    std::vector<std::uint8_t> m_markSamples;
    int m_dataBits = 8;
    bool m_autoStatus = false;
    int m_feeds = 0;
    int m_cuts = 0;
    int m_resets = 0;
    int m_selfTests = 0;
    int m_calibrations = 0;
};

// "1D 61 FF": two upper-case hex digits per byte, separated by spaces.
std::string hexText(const std::uint8_t *data, std::size_t count);

} // namespace sim
