#pragma once
// The virtual printer's sensors as a person or a test changes them while it
// runs: the nine AD readings, the black mark under the sensor (position and
// strength, as the sample stream of a calibration shows it) and the paper type.

#include "sim/ControlCommand.h"
#include "sim/VirtualPrinter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// EEPROM parameter holding the paper type: 0 receipt, 1 marked paper.
constexpr int PaperTypeParameter = 18;

// The stream a calibration sends: a header byte, then 8 samples per
// millimetre for 250 mm. The paper reads about 0.5 V; a mark of lengthMm
// millimetres from positionMm on reads `strength` (a sensor byte). A negative
// position gives paper without a mark.
std::vector<std::uint8_t> markSampleStream(int positionMm, std::uint8_t strength, int lengthMm = 8);

// Applies the sensor commands ("ad ...", "mark ...", "paper ..."); nullopt
// when the line is not one of them.
std::optional<ControlResult> applySensorCommand(VirtualPrinter &printer, const std::vector<std::string> &words);

// Help lines of the sensor commands.
std::string sensorHelp();

} // namespace sim
