/*
 * Turns sensor settings into what the virtual printer works with, and carries out the text
 * commands that change them. applySensorCommand() picks the command by its first word, checks the
 * arguments, and only then changes the printer, so a rejected line leaves it as it was. The mark
 * command builds its samples with markSampleStream().
 */
#include "sim/Sensors.h"

#include "sim/PrinterEngine.h"

#include <algorithm>

namespace sim {

namespace {

constexpr int SamplesPerMm = 8;
constexpr int ScanMm = 250;

std::string adText(const VirtualPrinter &printer)
{
    const auto ad = printer.adReadings();
    return "ad " + hexText(ad.data(), ad.size());
}

} // namespace

std::vector<std::uint8_t> markSampleStream(int positionMm, std::uint8_t strength, int lengthMm)
{
    // One header byte and 250 * 8 samples make 2001 bytes.
    std::vector<std::uint8_t> s(1 + ScanMm * SamplesPerMm);
    s[0] = 0x02;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const int mm = static_cast<int>((i - 1) / SamplesPerMm);
        // Position 40 with length 8 covers millimetres 40 to 47, samples 321 to 384. A mark that
        // starts near the end is cut off with the scan.
        const bool mark = positionMm >= 0 && mm >= positionMm && mm < positionMm + lengthMm;
        // A little ripple keeps Max and Min of a millimetre apart, as a real sensor does.
        const int ripple = static_cast<int>((i * 7) % 9);
        // The ripple runs from 0 to 8, so plain paper reads 24 to 32 and a mark of strength 200
        // reads 196 to 200.
        const int level = mark ? strength - ripple / 2 : 0x18 + ripple;
        // A weak mark can fall below zero (0 - 4); unclamped, the cast would turn -4 into 252, a
        // strong reading.
        s[i] = static_cast<std::uint8_t>(std::max(0, level));
    }
    return s;
}

std::optional<ControlResult> applySensorCommand(VirtualPrinter &printer, const std::vector<std::string> &words)
{
    // The caller must pass at least one word.
    const std::string &cmd = words[0];
    const std::size_t args = words.size() - 1;
    if (cmd == "ad") {
        // Starting from the current readings lets the short form change one of them: "ad 3 7f"
        // sets ad[2] to 0x7F and keeps the rest.
        auto ad = printer.adReadings();
        int value = 0;
        int row = 0;
        if (args == 2 && parseNumber(words[1], 10, 9, row) && row >= 1 && parseNumber(words[2], 16, 0xFF, value)) {
            ad[static_cast<std::size_t>(row - 1)] = static_cast<std::uint8_t>(value);
        } else if (args == 9) {
            for (std::size_t i = 0; i < 9; ++i) {
                if (!parseNumber(words[i + 1], 16, 0xFF, value))
                    return controlFailure("not a hex byte: " + words[i + 1]);
                ad[i] = static_cast<std::uint8_t>(value);
            }
        } else {
            return controlFailure("ad needs a sensor 1..9 and a hex reading, or nine hex readings");
        }
        // Reached only when the arguments were good; a bad byte among nine has already returned
        // without applying those before it.
        printer.setAdReadings(ad);
        return ControlResult{true, false, adText(printer)};
    }
    if (cmd == "mark") {
        int position = 0;
        int strength = 0;
        if (args == 1 && words[1] == "none") {
            // The negative position rules out a mark, so the strength of 0 has no effect.
            printer.setMarkSamples(markSampleStream(-1, 0));
            return ControlResult{true, false, "mark none"};
        }
        if (args != 2 || !parseNumber(words[1], 10, ScanMm - 1, position)
            || !parseNumber(words[2], 16, 0xFF, strength))
            return controlFailure("mark needs a position 0..249 mm and a hex strength, or none");
        printer.setMarkSamples(markSampleStream(position, static_cast<std::uint8_t>(strength)));
        return ControlResult{true, false, "mark at " + words[1] + " mm, strength " + words[2]};
    }
    if (cmd == "paper") {
        int value = 0;
        if (args == 1 && words[1] == "receipt")
            value = 0;
        else if (args == 1 && words[1] == "marked")
            value = 1;
        else if (args != 1 || !parseNumber(words[1], 16, 0xFFFF, value))
            return controlFailure("paper needs receipt, marked or a hex value");
        // A number is read as hex but reported in decimal: "paper 10" stores 16 and answers "paper
        // type 16".
        printer.setParameter(PaperTypeParameter, static_cast<std::uint16_t>(value));
        return ControlResult{true, false, "paper type " + std::to_string(value)};
    }
    return std::nullopt;
}

std::string sensorHelp()
{
    return "  ad <1..9> <hex>       one AD reading       ad <nine hex bytes>\n"
           "  mark <mm> <hex>       black mark position and strength     mark none\n"
           "  paper receipt|marked|<hex value>";
}

} // namespace sim
